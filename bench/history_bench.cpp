// History: decoding and resampling an imported WAV file (30 minutes of stereo 44.1 kHz
// 16-bit, about 318 MB), the import read in pieces by its length (two hours of WAV and of
// FLAC, a FLAC past the four-hour limit refused), listing and exporting 10,000 entries, exporting 1,000,000, and the
// history page's reads at 1,000 and 100,000 rows: the first and the last page (read by
// key, as the page does, and by OFFSET for comparison), and at 1,000, 10,000 and 100,000
// the searches: a word only the oldest entry holds, one every entry holds, two characters,
// and the first of these the way it was searched before the index, for comparison.
// Peak memory is reported as the counter "peak_rss_mb" (the process's high-water mark):
// run one benchmark at a time (--benchmark_filter) for a peak of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <benchmark/benchmark.h>

#include "history/audio_import.h"
#include "history/history_export.h"
#include "history/history_manager.h"
#include "history/history_search.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;

// A scratch folder removed again at exit (the long file alone is about 318 MB).
struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("quillora-history-bench-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path bench_dir() {
  static const ScratchDir dir;
  return dir.path;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void put(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Stereo 44.1 kHz 16-bit: 30 minutes, or as many frames as fill the file to `file_bytes`
// (then `extra` bytes of padding after the data chunk make it that much larger).
fs::path stereo_file(const std::string& name, uint64_t file_bytes = 0, uint64_t extra = 0) {
  const fs::path path = bench_dir() / name;
  if (fs::exists(path)) return path;
  const uint32_t rate = 44100;
  const uint64_t frames = file_bytes ? (file_bytes - 44) / 4 : uint64_t{rate} * 60 * 30;
  const uint32_t data = static_cast<uint32_t>(frames * 4);
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put(out, 36 + data, 4);
  out << "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 2, 2);
  put(out, rate, 4);
  put(out, rate * 4, 4);
  put(out, 4, 2);
  put(out, 16, 2);
  out << "data";
  put(out, data, 4);
  std::vector<char> block(4 * 44100);
  for (size_t i = 0; i < block.size(); i += 2) {
    const auto v = static_cast<int16_t>((i * 37) % 20000 - 10000);
    block[i] = static_cast<char>(v & 0xff);
    block[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  for (uint64_t left = data; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  for (uint64_t i = 0; i < extra; ++i) out.put('\0');
  return path;
}

fs::path long_stereo_file() { return stereo_file("long.wav"); }

void BM_DecodeThirtyMinutesStereo44k(benchmark::State& state) {
  const fs::path path = long_stereo_file();
  size_t samples = 0;
  for (auto _ : state) {
    auto decoded = history::decode_audio_to_mono_16k(path);
    if (!decoded) state.SkipWithError(decoded.error().message.c_str());
    samples = decoded ? decoded->size() : 0;
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["mono_16k_samples"] = static_cast<double>(samples);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_DecodeThirtyMinutesStereo44k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Stereo 44.1 kHz FLAC (16-bit) of `seconds`, written through libsndfile a block at a time.
fs::path stereo_flac(const std::string& name, uint64_t seconds) {
  const fs::path path = bench_dir() / name;
  if (fs::exists(path)) return path;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) std::abort();
  std::vector<float> block(2 * 44100);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((i * 37) % 20000) / 20000.0f - 0.5f;
  for (uint64_t s = 0; s < seconds; ++s) sf_writef_float(f, block.data(), 44100);
  sf_close(f);
  return path;
}

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The import as the command reads it (path check, then the piece reader, two-minute
// pieces, each dropped before the next as the recogniser's turn would), on stereo
// 44.1 kHz 16-bit audio of a given length and format: two hours of WAV (about 1.3 GB,
// past the size cap of earlier releases) and of FLAC, and a FLAC past the four-hour
// limit, refused from its header. Run one at a time: "rss_above_start_mb" is the peak
// (the process's high-water mark) less the resident memory before the import.
void BM_ImportByLength(benchmark::State& state) {
  const bool flac = state.range(0) == 1;
  const uint64_t minutes = static_cast<uint64_t>(state.range(1));
  const fs::path path = flac ? stereo_flac("long-" + std::to_string(minutes) + ".flac", minutes * 60)
                             : stereo_file("long-" + std::to_string(minutes) + ".wav", 44 + minutes * 60 * 44100 * 4);
  const double start = rss_mb();
  uint64_t samples = 0;
  std::string refusal;
  for (auto _ : state) {
    samples = 0;
    auto checked = history::validate_audio_import_path(path.string());
    auto reader = checked ? history::AudioPieceReader::open(*checked)
                          : Result<history::AudioPieceReader>(tl::unexpected(checked.error()));
    if (!reader) {
      refusal = reader.error().message;
      continue;
    }
    std::vector<float> piece;
    while (!reader->finished()) {
      piece.clear();
      if (auto read = reader->read(piece, 16000 * 120); !read) {
        refusal = read.error().message;
        break;
      }
      samples += piece.size();
      benchmark::DoNotOptimize(piece.data());
    }
  }
  state.SetLabel(fmt::format("{} {} min: {}", flac ? "FLAC" : "WAV", minutes,
                             refusal.empty() ? "imported" : refusal));
  state.counters["mono_16k_samples"] = static_cast<double>(samples);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_above_start_mb"] = peak_rss_mb() - start;
}
BENCHMARK(BM_ImportByLength)
    ->Args({0, 120})
    ->Args({1, 120})
    ->Args({1, 241})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

std::shared_ptr<history::HistoryManager> ten_thousand_entries() {
  static std::shared_ptr<history::HistoryManager> manager = [] {
    auto created = history::HistoryManager::create(history::HistoryManagerDeps{bench_dir() / "db", nullptr, nullptr, nullptr});
    if (!created) std::abort();
    for (int i = 0; i < 10000; ++i) {
      history::SavedTranscription saved;
      saved.transcription_text = "entry " + std::to_string(i) + " with a sentence of about ten words in it.";
      saved.model_name = "Parakeet";
      saved.confidence_payload = transcription::TranscriptionConfidencePayload{"parakeet-v3", 0.9f, true, {{"entry", 0.8f}}};
      if (!(*created)->insert_entry("quillora-" + std::to_string(i) + ".wav", 1'700'000'000 + i, "title", saved))
        std::abort();
    }
    return *created;
  }();
  return manager;
}

void BM_ListTenThousand(benchmark::State& state) {
  auto manager = ten_thousand_entries();
  for (auto _ : state) {
    auto entries = manager->list_entries();
    benchmark::DoNotOptimize(history::to_json(*entries).dump());
  }
}
BENCHMARK(BM_ListTenThousand)->Unit(benchmark::kMillisecond);

void BM_ExportTenThousand(benchmark::State& state) {
  auto manager = ten_thousand_entries();
  const char* format = state.range(0) == 0 ? "json" : state.range(0) == 1 ? "csv" : state.range(0) == 2 ? "md" : "txt";
  state.SetLabel(format);
  for (auto _ : state) {
    // As the command writes it: row by row, only the document held.
    history::HistoryExportWriter writer(*history::history_export_format(format));
    if (!manager->for_each_entry([&](const history::HistoryEntry& e) { writer.add(e); })) std::abort();
    benchmark::DoNotOptimize(writer.finish());
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ExportTenThousand)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

std::shared_ptr<history::HistoryManager> entries_of(int64_t rows);

// A million entries exported as the command does (JSON and CSV): the document is the only
// thing that grows with the rows.
void BM_ExportMillion(benchmark::State& state) {
  auto manager = entries_of(1'000'000);
  const char* format = state.range(0) == 0 ? "json" : "csv";
  state.SetLabel(format);
  size_t bytes = 0;
  for (auto _ : state) {
    history::HistoryExportWriter writer(*history::history_export_format(format));
    if (!manager->for_each_entry([&](const history::HistoryEntry& e) { writer.add(e); })) std::abort();
    auto document = writer.finish();
    bytes = document.size();
    benchmark::DoNotOptimize(document);
  }
  state.counters["document_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ExportMillion)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// `rows` entries of three a second; the oldest says "needle".
std::shared_ptr<history::HistoryManager> entries_of(int64_t rows) {
  static std::map<int64_t, std::shared_ptr<history::HistoryManager>> made;
  auto& manager = made[rows];
  if (manager) return manager;
  auto created = history::HistoryManager::create(
      history::HistoryManagerDeps{bench_dir() / ("pages-" + std::to_string(rows)), nullptr, nullptr, nullptr});
  if (!created) std::abort();
  manager = *created;
  auto conn = manager->open_connection();
  if (!conn) std::abort();
  SQLite::Database& db = **conn;
  SQLite::Transaction tx(db);
  SQLite::Statement q(db, "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
                          "model_name) VALUES ('', ?1, 0, 'title', ?2, 'Parakeet')");
  for (int64_t i = 0; i < rows; ++i) {
    q.reset();
    q.bind(1, 1'700'000'000 + i / 3);
    q.bind(2, i == 0 ? std::string("the oldest entry holds the needle")
                     : "entry " + std::to_string(i) + " with a sentence of about ten words in it.");
    q.exec();
  }
  tx.commit();
  // Rows written this way wait for the search index: the first search folds them in.
  history::HistoryPageQuery fold{1, 0, std::nullopt, "NEEDLE", false};
  if (!manager->list_page(fold)) std::abort();
  return manager;
}

// Arguments: rows, then 0 = the first page, 1 = the last page by key, 2 = the last page by
// OFFSET, 3 = a search for the oldest entry's word, 4 = a search for a word every entry
// holds, 5 = a search of two characters (which the trigram index cannot narrow down), 6 =
// the oldest entry's word searched as before the index, comparing every row's upper-cased
// texts (for comparison).
void BM_HistoryPage(benchmark::State& state) {
  const int64_t rows = state.range(0);
  auto manager = entries_of(rows);
  constexpr uint64_t kPage = 30;
  history::HistoryPageQuery query{kPage, 0, std::nullopt, {}, false};
  const char* label = "first page";
  switch (state.range(1)) {
    case 1: {
      label = "last page by key";
      // The cursor the page holds before its last "Load more": the entry before the last page.
      auto entries = manager->list_entries();
      if (!entries || entries->size() < kPage + 1) std::abort();
      const auto& before = (*entries)[entries->size() - kPage - 1];
      query.before = history::HistoryCursor{before.timestamp, before.id};
      break;
    }
    case 2:
      label = "last page by OFFSET";
      query.offset = static_cast<uint64_t>(rows) - kPage;
      break;
    case 3:
      label = "search, oldest only";
      query.search = "NEEDLE";
      break;
    case 4:
      label = "search, every entry";
      query.search = "Sentence";
      break;
    case 5:
      label = "search, two characters";
      query.search = "nE";
      break;
    case 6: {
      state.SetLabel("search, oldest only, every row compared");
      auto conn = manager->open_connection();
      if (!conn) std::abort();
      SQLite::Database& db = **conn;
      history::register_unicode_upper(db);
      size_t found = 0;
      for (auto _ : state) {
        SQLite::Statement q(db, "SELECT id, transcription_text FROM transcription_history WHERE "
                                "(instr(quillora_upper(transcription_text), ?1) > 0 OR "
                                "instr(quillora_upper(post_processed_text), ?1) > 0) ORDER BY timestamp DESC, id DESC "
                                "LIMIT 30");
        q.bind(1, "NEEDLE");
        found = 0;
        while (q.executeStep()) ++found;
      }
      state.counters["entries"] = static_cast<double>(found);
      return;
    }
    default: break;
  }
  state.SetLabel(label);
  size_t found = 0;
  for (auto _ : state) {
    auto page = manager->list_page(query);
    if (!page) std::abort();
    found = page->entries.size();
    benchmark::DoNotOptimize(history::to_json(page->entries).dump());
  }
  state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_HistoryPage)
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}})
    ->ArgsProduct({{1000, 10000, 100000}, {3, 4, 5, 6}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
