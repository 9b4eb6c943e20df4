// Chunked dictation: one look of the chunk dispatcher at a recording of 10, 120 and 300 s
// (the copy of the recording it asks for, the pause test; no cut), and the chunk worker's
// own cost per chunk: everything it does for a 3 s chunk besides the engine, which here
// answers at once with timed words (overlap trimming, retries' checks, filters, counters,
// the stored text, the preview and the telemetry lines).
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "diagnostics/telemetry.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_worker.h"
#include "dictation/dictation_pipeline.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

std::vector<float> speech(size_t n) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  return out;
}

// arg 0: seconds recorded; arg 1: 1 = one second of new audio since the last cut (the
// usual look), 0 = nothing cut for as long as the interval allows (the longest copy).
void BM_DispatcherTick(benchmark::State& state) {
  const uint64_t total = static_cast<uint64_t>(state.range(0)) * 16000;
  const bool recent_cut = state.range(1) == 1;
  const auto recording = speech(total);
  const uint64_t interval = 4080000;
  auto cursor = std::make_shared<Guarded<ChunkDispatchCursor>>();
  cursor->value.dispatched_samples = recent_cut ? total - 16000 : (total > interval - 16000 ? total - interval + 16000 : 0);
  auto [tx, rx] = ChunkChannel::make();
  ChunkDispatcherState s;
  s.chunk_interval_samples = interval;
  s.chunk_overlap_samples = 16000;
  s.chunk_sender = tx;
  // The recorder's answer: a copy of the recording from the sample asked for.
  s.snapshot = [&recording, total](uint64_t from) {
    RecordingLook look;
    look.outcome = RecordingLook::Outcome::Taken;
    look.first_sample = from;
    look.total_samples = total;
    look.samples.assign(recording.begin() + static_cast<std::ptrdiff_t>(from), recording.end());
    return look;
  };
  s.cursor = cursor;
  s.pending_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  s.telemetry = diagnostics::TranscriptionTelemetry::disabled();
  s.stats = std::make_shared<Guarded<ChunkSessionStats>>();
  s.is_parakeet_v3 = true;
  ChunkDispatcher dispatcher(std::move(s));
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.tick());
  state.counters["copied_samples"] = static_cast<double>(total - cursor->value.dispatched_samples + 16000);
}
BENCHMARK(BM_DispatcherTick)
    ->Args({10, 1})
    ->Args({120, 1})
    ->Args({300, 1})
    ->Args({10, 0})
    ->Args({120, 0})
    ->Args({300, 0})
    ->Unit(benchmark::kMicrosecond);

class InstantEngine final : public DictationEngine {
 public:
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return "parakeet-tdt-0.6b-v3"; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float>,
                                                            std::optional<context::AppTranscriptionContext>) override {
    transcription::TranscriptionOutput out;
    out.text = "und dann haben wir das ganze Projekt noch einmal besprochen und geplant";
    std::vector<transcription::TimedWord> words;
    float t = 0.0f;
    for (const char* w : {"und", "dann", "haben", "wir", "das", "ganze", "Projekt", "noch", "einmal", "besprochen",
                          "und", "geplant"}) {
      words.push_back({w, t});
      t += 0.25f;
    }
    out.words = std::move(words);
    return out;
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

// arg 0: 1 = telemetry written to a file, 0 = no telemetry log.
void BM_WorkerPerChunk(benchmark::State& state) {
  test_support::TempDir dir;
  auto telemetry = state.range(0) ? diagnostics::TranscriptionTelemetry::open(dir.path())
                                   : diagnostics::TranscriptionTelemetry::disabled();
  auto [tx, rx] = ChunkChannel::make();
  auto pending = std::make_shared<std::atomic<uint64_t>>(0);
  auto texts = std::make_shared<Guarded<ChunkTexts>>();
  ChunkWorkerState w;
  w.chunks = std::move(rx);
  w.selected_language = "de";
  w.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  w.chunk_texts = texts;
  w.engine = std::make_shared<InstantEngine>();
  w.telemetry = telemetry;
  w.stats = std::make_shared<Guarded<ChunkSessionStats>>();
  w.pending_chunks = pending;
  w.final_chunk_candidate = std::make_shared<Guarded<FinalChunkCandidate>>();
  w.failed_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  w.is_parakeet_v3 = true;
  w.emit_preview = [](uint64_t, page_events::PreviewStage, const std::string& text) {
    benchmark::DoNotOptimize(text.size());
  };
  std::thread worker([w = std::make_shared<ChunkWorkerState>(std::move(w))] { run_chunk_worker(std::move(*w)); });
  const auto audio = speech(48000);
  uint64_t idx = 0;
  for (auto _ : state) {
    pending->fetch_add(1);
    // Chunks after the first carry 0.5 s of overlap, so their words are trimmed.
    tx.send(AudioChunk{audio, idx, idx == 0 ? 0.0f : 0.5f, false});
    ++idx;
    while (pending->load() != 0) std::this_thread::yield();
    // A session keeps at most a few dozen texts: start again now and then, so the
    // preview does not grow without bound.
    if (idx % 40 == 0) {
      state.PauseTiming();
      std::lock_guard lock(texts->mutex);
      texts->value.clear();
      state.ResumeTiming();
    }
  }
  tx.send(std::nullopt);
  worker.join();
}
BENCHMARK(BM_WorkerPerChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillora::dictation
