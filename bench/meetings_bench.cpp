// Meetings: listing 1000 meetings of 50 segments each (one segment query per meeting),
// deleting one of them,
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

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include "history/audio_import.h"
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
    auto samples = history::decode_wav_to_mono_16k(wav);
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
