// Meetings: listing 1000 meetings of 50 segments each (one segment query per meeting),
// the notes' and meetings' list pages at 1,000, 10,000 and 100,000 of each (the first, a
// middle and the last page, which should cost the same at every size) beside the whole
// list read at once, the searches (through the trigram index, beside the scan they
// replace) at the same sizes, deleting one meeting,
// the answer for one meeting of a 100 MB transcript, listed and read whole, and one 10-minute audio import split into its stages: WAV decoding, recognition on the
// speech model and diarization on the Sortformer model. The import takes the generated
// models' folder from QUILLORA_BENCH_SPEECH_MODELS (the folder holding "sized/" and
// "sortformer.onnx"); without it that benchmark is skipped.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include "history/audio_import.h"
#include "meetings/rows.h"
#include "meetings/stores.h"
#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "speech/sortformer_diarizer.h"
#include "transcription/transcription_manager.h"
#include "transcription/wav_encoding.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;
using Clock = std::chrono::steady_clock;

struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("quillora-meetings-bench-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  static const ScratchDir dir;
  return dir.path;
}

std::shared_ptr<meetings::MeetingManager> filled_store() {
  static std::shared_ptr<meetings::MeetingManager> store = [] {
    const fs::path dir = bench_dir() / "list";
    fs::create_directories(dir);
    auto made = meetings::MeetingManager::create(dir);
    if (!made) std::abort();
    SQLite::Database db((dir / "meetings.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement meeting(db,
                              "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind) "
                              "VALUES (?1, 'Zoom', ?2, ?3, ?3, 'meeting')");
    SQLite::Statement segment(db,
                              "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) "
                              "VALUES (?1, ?2, 'a sentence of about ten words said in the meeting', 'Speaker 1')");
    const std::string transcript(50 * 52, 'x');
    for (int m = 0; m < 1000; ++m) {
      meeting.reset();
      meeting.bind(1, "Meeting " + std::to_string(m));
      meeting.bind(2, transcript);
      meeting.bind(3, static_cast<int64_t>(m));
      meeting.exec();
      const int64_t id = db.getLastInsertRowid();
      for (int s = 0; s < 50; ++s) {
        segment.reset();
        segment.bind(1, id);
        segment.bind(2, static_cast<int64_t>(s) * 1000);
        segment.exec();
      }
    }
    tx.commit();
    return *made;
  }();
  return store;
}

void BM_ListMeetings1000x50(benchmark::State& state) {
  auto store = filled_store();
  for (auto _ : state) {
    auto listed = store->list_meetings();
    if (!listed || listed->size() != 1000) state.SkipWithError("list_meetings failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListMeetings1000x50)->Unit(benchmark::kMillisecond);

// A store of `count` meetings (10 segments each) and `count` notes (a 2 KB body), a few
// pinned and a tenth archived, ten of each kind to every time: the lists' four groups
// and ties on the time are all walked. Built once per size.
// The stores of a folder of their own named `name`-`count`, made once per process: the
// managers create the schema, then `fill` writes the rows in one transaction.
std::shared_ptr<meetings::MeetingManager> built_store(const std::string& name, int64_t count,
                                                      std::shared_ptr<meetings::NoteManager>* notes,
                                                      const std::function<void(SQLite::Database&)>& fill) {
  struct Built {
    std::shared_ptr<meetings::MeetingManager> meetings;
    std::shared_ptr<meetings::NoteManager> notes;
  };
  static std::map<std::pair<std::string, int64_t>, Built> built;
  auto& slot = built[{name, count}];
  if (!slot.meetings) {
    const fs::path dir = bench_dir() / (name + "-" + std::to_string(count));
    fs::create_directories(dir);
    auto made = meetings::MeetingManager::create(dir);
    auto made_notes = meetings::NoteManager::create(dir);
    if (!made || !made_notes) std::abort();
    SQLite::Database db((dir / "meetings.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    fill(db);
    tx.commit();
    slot = {*made, *made_notes};
  }
  if (notes) *notes = slot.notes;
  return slot.meetings;
}

std::shared_ptr<meetings::MeetingManager> sized_store(int64_t count, std::shared_ptr<meetings::NoteManager>* notes) {
  return built_store("sized", count, notes, [count](SQLite::Database& db) {
    SQLite::Statement row(db,
                          "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind, is_pinned, "
                          "is_archived) VALUES (?1, 'Zoom', ?2, ?3, ?3, ?4, ?5, ?6)");
    SQLite::Statement segment(db,
                              "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) "
                              "VALUES (?1, ?2, 'a sentence of about ten words said in the meeting', 'Speaker 1')");
    const std::string transcript(10 * 52, 'x'), body(2048, 'n');
    for (int64_t i = 0; i < count; ++i) {
      for (const char* kind : {"meeting", "note"}) {
        const bool meeting = kind[0] == 'm';
        row.reset();
        row.bind(1, std::string(kind) + " " + std::to_string(i));
        row.bind(2, meeting ? transcript : body);
        row.bind(3, 1'700'000'000'000 + i / 10 * 1000);
        row.bind(4, kind);
        row.bind(5, i % 97 == 0 ? 1 : 0);
        row.bind(6, i % 10 == 3 ? 1 : 0);
        row.exec();
        if (!meeting) continue;
        const int64_t id = db.getLastInsertRowid();
        for (int s = 0; s < 10; ++s) {
          segment.reset();
          segment.bind(1, id);
          segment.bind(2, static_cast<int64_t>(s) * 1000);
          segment.exec();
        }
      }
    }
  });
}

constexpr uint64_t kPageSize = 30;

// The cursor of the entry just before the page that starts `position` permille into the
// list of `kind` (0: the first page, none; 1000: the last page). Found with one counting
// read at set-up, outside the timing.
std::optional<meetings::ListCursor> cursor_at(const fs::path& db_path, const char* kind, int64_t count,
                                              int64_t position) {
  const int64_t start = std::min(count - static_cast<int64_t>(kPageSize), count * position / 1000);
  if (start <= 0) return std::nullopt;
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, std::string("SELECT is_archived, is_pinned, updated_at, id FROM meetings WHERE kind = ?1 ") +
                              meetings::kListOrder + " LIMIT 1 OFFSET ?2");
  q.bind(1, kind);
  q.bind(2, start - 1);
  if (!q.executeStep()) std::abort();
  return meetings::ListCursor{q.getColumn(0).getInt() != 0, q.getColumn(1).getInt() != 0, q.getColumn(2).getInt64(),
                              q.getColumn(3).getInt64()};
}

// One page of 30 of the meetings (range 2 = 0) or notes (1) of a store of range(0) each,
// starting range(1) permille into the list.
void BM_ListPage(benchmark::State& state) {
  const int64_t count = state.range(0), position = state.range(1);
  const bool of_notes = state.range(2) == 1;
  std::shared_ptr<meetings::NoteManager> notes;
  auto store = sized_store(count, &notes);
  const meetings::ListPageQuery query{kPageSize, cursor_at(store->db_path(), of_notes ? "note" : "meeting", count,
                                                           position),
                                      ""};
  for (auto _ : state) {
    size_t got = 0;
    if (of_notes) {
      auto page = notes->list_notes_page(query);
      got = page ? page->entries.size() : 0;
      benchmark::DoNotOptimize(page);
    } else {
      auto page = store->list_meetings_page(query);
      got = page ? page->entries.size() : 0;
      benchmark::DoNotOptimize(page);
    }
    if (got != kPageSize) state.SkipWithError("the page is not full");
  }
  state.SetLabel(std::string(of_notes ? "notes" : "meetings") +
                 (position == 0 ? ", first page" : position >= 1000 ? ", last page" : ", middle page"));
}
BENCHMARK(BM_ListPage)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 500, 1000}, {0, 1}})
    ->ArgNames({"entries", "permille", "notes"})
    ->Unit(benchmark::kMicrosecond);

// The whole list read at once, as get_notes and get_meetings answer it: what grows with
// the store.
void BM_ListWhole(benchmark::State& state) {
  const bool of_notes = state.range(1) == 1;
  std::shared_ptr<meetings::NoteManager> notes;
  auto store = sized_store(state.range(0), &notes);
  for (auto _ : state) {
    size_t got = 0;
    if (of_notes) {
      auto all = notes->list_notes();
      got = all ? all->size() : 0;
    } else {
      auto all = store->list_meetings();
      got = all ? all->size() : 0;
    }
    if (got != static_cast<size_t>(state.range(0))) state.SkipWithError("the list is not whole");
  }
  state.SetLabel(of_notes ? "notes" : "meetings");
}
BENCHMARK(BM_ListWhole)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"entries", "notes"})
    ->Unit(benchmark::kMillisecond);

// The searches at 1,000, 10,000 and 100,000 meetings and as many notes, of varied words
// (a meeting's transcript about 520 characters, a note's about 1,000): a word only the
// oldest of each kind holds, a word about one entry in a hundred holds, and two
// characters (which the trigram index cannot narrow down), each searched whole as
// search_notes / search_meetings answer and as the first page of 30 of a list search, and
// the oldest's word searched as before the index (LIKE over every row) for comparison.
std::string words_of(uint64_t& seed, size_t chars) {
  static const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> out;
    uint64_t s = 7;
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      s = s * 6364136223846793005u + 1442695040888963407u;
      const size_t n = 2 + (s >> 33) % 8;
      for (size_t c = 0; c < n; ++c) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        w += static_cast<char>('a' + (s >> 33) % 26);
      }
      out.push_back(w);
    }
    return out;
  }();
  std::string out;
  while (out.size() < chars) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    if (!out.empty()) out += ' ';
    out += vocabulary[(seed >> 33) % vocabulary.size()];
  }
  return out;
}

std::shared_ptr<meetings::MeetingManager> search_store(int64_t count, std::shared_ptr<meetings::NoteManager>* notes) {
  return built_store("search", count, notes, [count](SQLite::Database& db) {
    SQLite::Statement row(db,
                          "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind) "
                          "VALUES (?1, 'Zoom', ?2, ?3, ?3, ?4)");
    uint64_t seed = 1;
    for (int64_t i = 0; i < count; ++i) {
      for (const char* kind : {"meeting", "note"}) {
        const bool meeting = kind[0] == 'm';
        std::string text = words_of(seed, meeting ? 520 : 1000);
        if (i == 0) text += " oldestonlyword";
        if (i % 100 == 50) text += " hundredthword";
        row.reset();
        row.bind(1, std::string(kind) + " " + std::to_string(i));
        row.bind(2, text);
        row.bind(3, 1'700'000'000'000 + i * 1000);
        row.bind(4, kind);
        row.exec();
      }
    }
  });
}

// Arguments: entries of each kind; 0 = meetings, 1 = notes; the query: 0 = the oldest's
// word, 1 = the hundredth's, 2 = two characters, 3 = the oldest's word by LIKE over every
// row; 0 = the whole answer, 1 = the first page of a list search.
void BM_Search(benchmark::State& state) {
  const int64_t count = state.range(0);
  const bool of_notes = state.range(1) == 1;
  const int64_t which = state.range(2);
  const bool paged = state.range(3) == 1;
  std::shared_ptr<meetings::NoteManager> notes;
  auto store = search_store(count, &notes);
  const char* queries[] = {"OldestOnlyWord", "hundredthword", "qz", "OldestOnlyWord"};
  const std::string query = queries[which];
  size_t got = 0;
  if (which == 3) {
    if (paged) {
      state.SkipWithError("the comparison is of the whole answer");
      return;
    }
    SQLite::Database db(store->db_path().string(), SQLite::OPEN_READONLY);
    for (auto _ : state) {
      SQLite::Statement q(db, std::string("SELECT id, title FROM meetings WHERE kind = ?1 AND (title LIKE ?2 OR "
                                          "transcript LIKE ?2 OR category LIKE ?2 OR summary LIKE ?2 OR action_items "
                                          "LIKE ?2) ") +
                                  meetings::kListOrder);
      q.bind(1, of_notes ? "note" : "meeting");
      q.bind(2, "%" + query + "%");
      got = 0;
      while (q.executeStep()) ++got;
    }
  } else {
    const meetings::ListPageQuery page{kPageSize, std::nullopt, query};
    for (auto _ : state) {
      if (of_notes) {
        if (paged) {
          auto found = notes->list_notes_page(page);
          got = found ? found->entries.size() : 0;
        } else {
          auto found = notes->search_notes(query);
          got = found ? found->size() : 0;
        }
      } else if (paged) {
        auto found = store->list_meetings_page(page);
        got = found ? found->entries.size() : 0;
      } else {
        auto found = store->search_meetings(query);
        got = found ? found->size() : 0;
      }
    }
  }
  if (which != 2 && got == 0) state.SkipWithError("nothing found");
  state.counters["found"] = static_cast<double>(got);
  const char* names[] = {"oldest's word", "hundredth's word", "two characters", "oldest's word, LIKE over every row"};
  state.SetLabel(std::string(of_notes ? "notes, " : "meetings, ") + names[which] + (paged ? ", first page" : ""));
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {0, 1, 2}, {0, 1}})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {3}, {0}})
    ->ArgNames({"entries", "notes", "query", "page"})
    ->Unit(benchmark::kMillisecond);

// Deleting one note from the search stores: the deletion rewrites the trigram index whole
// (so that the note's words are gone from it), which grows with the store.
void BM_DeleteNoteIndexed(benchmark::State& state) {
  std::shared_ptr<meetings::NoteManager> notes;
  search_store(state.range(0), &notes);
  uint64_t seed = 99;
  for (auto _ : state) {
    state.PauseTiming();
    auto note = notes->create_note("to delete", words_of(seed, 1000));
    if (!note) state.SkipWithError("create_note failed");
    state.ResumeTiming();
    if (note && !notes->delete_note(note->id)) state.SkipWithError("delete_note failed");
  }
}
BENCHMARK(BM_DeleteNoteIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->ArgName("entries")->Unit(benchmark::kMillisecond);

// Deleting one meeting of 50 segments from a store of 1000 such meetings (the meeting is
// added again outside the timing), the deletion's checkpoint included.
void BM_DeleteMeeting50Segments(benchmark::State& state) {
  auto store = filled_store();
  for (auto _ : state) {
    state.PauseTiming();
    auto meeting = store->create_meeting("to delete", "Zoom");
    if (!meeting) state.SkipWithError("create_meeting failed");
    for (int s = 0; meeting && s < 50; ++s)
      if (!store->add_segment(meeting->id, "a sentence of about ten words said in the meeting", s * 1000, "Speaker 1"))
        state.SkipWithError("add_segment failed");
    state.ResumeTiming();
    if (meeting && !store->delete_meeting(meeting->id)) state.SkipWithError("delete_meeting failed");
  }
}
BENCHMARK(BM_DeleteMeeting50Segments)->Unit(benchmark::kMillisecond);

// The page answer (its JSON text) for one meeting whose transcript is 100 MB, with 100
// segments of 1 MB: as the meetings list answers it (texts and segments cut), and as the
// single read answers it (whole). Counters: the answer's bytes, and how far the process's
// resident peak rose over the run (VmHWM, reset first), in MB.
std::shared_ptr<meetings::MeetingManager> long_meeting_store() {
  static std::shared_ptr<meetings::MeetingManager> store = [] {
    const fs::path dir = bench_dir() / "long";
    fs::create_directories(dir);
    auto made = meetings::MeetingManager::create(dir);
    if (!made) std::abort();
    SQLite::Database db((dir / "meetings.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement meeting(db,
                              "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind) "
                              "VALUES ('Long', 'Zoom', ?1, 1, 1, 'meeting')");
    meeting.bind(1, std::string(100u << 20, 'x'));
    meeting.exec();
    const int64_t id = db.getLastInsertRowid();
    SQLite::Statement segment(db, "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) "
                                  "VALUES (?1, ?2, ?3, 'Speaker 1')");
    const std::string content(1u << 20, 'y');
    for (int s = 0; s < 100; ++s) {
      segment.reset();
      segment.bind(1, id);
      segment.bind(2, static_cast<int64_t>(s) * 1000);
      segment.bind(3, content);
      segment.exec();
    }
    tx.commit();
    return *made;
  }();
  return store;
}

// Starts the resident peak afresh (Linux: "5" to clear_refs resets VmHWM).
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_LongMeetingAnswer(benchmark::State& state) {
  auto store = long_meeting_store();
  const bool listed = state.range(0) == 0;
  reset_peak_resident();
  const double peak_before = peak_resident_mb();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string answer;
    if (listed) {
      auto all = store->list_meetings();
      if (!all || all->size() != 1) state.SkipWithError("list_meetings failed");
      else answer = meetings::to_json(all->front()).dump();
    } else {
      auto one = store->get_meeting(1);
      if (!one) state.SkipWithError("get_meeting failed");
      else answer = meetings::to_json(*one).dump();
    }
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(listed ? "list (cut)" : "single read (whole)");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rise_mb"] = peak_resident_mb() - peak_before;
}
BENCHMARK(BM_LongMeetingAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ten minutes of 44.1 kHz stereo: a hum in the first half, quiet in the second.
fs::path ten_minute_wav() {
  const fs::path path = bench_dir() / "ten-minutes.wav";
  if (fs::exists(path)) return path;
  std::vector<float> samples(600 * 16000);
  for (size_t i = 0; i < samples.size() / 2; ++i)
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 60.0 * static_cast<double>(i) / 16000));
  auto wav = transcription::encode_wav_pcm16(samples);
  std::ofstream(path, std::ios::binary) << *wav;
  return path;
}

void BM_TenMinuteImportStages(benchmark::State& state) {
  const char* models_env = std::getenv("QUILLORA_BENCH_SPEECH_MODELS");
  if (!models_env) {
    state.SkipWithError("QUILLORA_BENCH_SPEECH_MODELS is not set");
    return;
  }
  const fs::path models_dir = models_env;
  const fs::path data = bench_dir() / "import";
  const fs::path target = data / "models" / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(models_dir / "sized"))
    if (entry.path().filename() != "stamp")
      fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
  auto store = std::make_shared<settings::SettingsStore>(data / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  (void)store->update_settings(
      [](settings::AppSettings& s) { s.transcription_engine_mode = settings::TranscriptionEngineMode::Local; });
  models::ModelManagerOptions options;
  options.app_data_dir = data;
  options.resource_dir = fs::path(QUILLORA_SOURCE_DIR) / "resources";
  auto models = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
  if (!models) {
    state.SkipWithError(models.error().message.c_str());
    return;
  }
  transcription::TranscriptionManagerDeps deps;
  deps.models = *models;
  deps.settings = store;
  deps.start_watcher = false;
  auto engine = transcription::TranscriptionManager::create(std::move(deps));
  if (!engine->load_model("parakeet-tdt-0.6b-v3-multilingual")) {
    state.SkipWithError("the speech model did not load");
    return;
  }
  const fs::path wav = ten_minute_wav();
  double decode = 0, recognize = 0, diarize = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto samples = history::decode_audio_to_mono_16k(wav);
    decode += seconds_since(start);
    if (!samples) {
      state.SkipWithError(samples.error().message.c_str());
      return;
    }
    start = Clock::now();
    auto text = engine->recognize_in_turn(*samples, std::nullopt, transcription::TranscribeCaller::MeetingImport);
    recognize += seconds_since(start);
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    start = Clock::now();
    auto diarizer = speech::SortformerDiarizer::open(models_dir / "sortformer.onnx");
    auto segments = diarizer ? speech::diarize_streaming(*diarizer, *samples)
                             : Result<std::vector<speech::SpeakerSegment>>(tl::unexpected(diarizer.error()));
    diarize += seconds_since(start);
    if (!segments) {
      state.SkipWithError(segments.error().message.c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_s"] = decode / n;
  state.counters["recognize_s"] = recognize / n;
  state.counters["diarize_s"] = diarize / n;
}
BENCHMARK(BM_TenMinuteImportStages)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
