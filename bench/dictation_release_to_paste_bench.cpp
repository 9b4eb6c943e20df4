// Dictation: from the push-to-talk key release to the paste request, minus the time the
// engine spends recognising. The coordinator thread, the action table, the stop, the task
// on the async runtime and the settings reads are real; the recorder, engine and paste
// are fakes that answer at once (the engine holds 2 s of audio and sleeps 1 ms).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/async_runtime.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_actions.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

using Clock = std::chrono::steady_clock;

// Every start succeeds and every stop returns the same 32000 samples, whatever binding is passed,
// so no real audio work enters the measured time.
class InstantRecorder final : public DictationRecorder {
 public:
  bool try_start_recording(const std::string&, std::optional<std::chrono::steady_clock::time_point>) override { return true; }
  std::optional<std::string> last_start_error() override { return std::nullopt; }
  std::optional<std::vector<float>> stop_recording(const std::string&) override {
    return std::vector<float>(32000, 0.1f);
  }
  void cancel_recording() override {}
  void apply_mute() override {}
  void remove_mute() override {}
  bool microphone_stream_open() override { return true; }
};

// Closes the operation as pasted and notes when.
struct PasteMoment {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Clock::time_point> at;
};
class PasteClock final : public DictationOutput {
 public:
  PasteClock(std::shared_ptr<TranscriptionCoordinator> coordinator, PasteMoment& moment)
      : coordinator_(std::move(coordinator)), moment_(moment) {}
  // May run on another thread than the benchmark's, hence the mutex and condition variable around
  // the shared moment.
  void insert_text(uint64_t op, std::string, std::shared_ptr<diagnostics::SharedProfiler>,
                   insertion::AfterPaste) override {
    // Taken before the operation is completed and the lock is acquired, so neither adds to the
    // measured time.
    const auto now = Clock::now();
    // Completing comes before `at` is set: the benchmark thread wakes on `at` and presses the key
    // again, which must not happen while this operation is still unreported.
    coordinator_->complete_operation(op, "pasted");
    std::lock_guard lock(moment_.mutex);
    moment_.at = now;
    moment_.cv.notify_all();
  }
  void append_to_note(const std::string&) override {}
  void append_to_meeting(const std::string&) override {}

 private:
  std::shared_ptr<TranscriptionCoordinator> coordinator_;
  // Held by reference, so the moment must outlive every insert_text call.
  PasteMoment& moment_;
};

class TimedEngine final : public DictationEngine {
 public:
  // Written by the thread that recognises and read by the benchmark thread, hence atomic. It holds
  // the last call only.
  std::atomic<int64_t> engine_ns{0};
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return std::string("parakeet-tdt-0.6b-v3-int8"); }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float>,
                                                            std::optional<context::AppTranscriptionContext>) override {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    transcription::TranscriptionOutput out;
    out.text = "hello world from the benchmark";
    // Stores the measured time, since a sleep may last longer than asked: if 1 ms takes 1.1 ms,
    // 1100000 ns are subtracted later.
    engine_ns = (Clock::now() - start).count();
    return out;
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

void BM_ReleaseToPasteRequest(benchmark::State& state) {
  test_support::TempDir dir;
  auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  (void)store->update_settings([](settings::AppSettings& s) {
    // The selected model has the id that TimedEngine reports as loaded, and `model_info` below
    // calls any id downloaded.
    s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
    s.selected_model = "parakeet-tdt-0.6b-v3-int8";
  });
  AsyncRuntime runtime(AsyncRuntime::Options{2, 2});
  auto engine = std::make_shared<TimedEngine>();
  PasteMoment paste;

  std::shared_ptr<DictationPipeline> pipeline;
  CoordinatorServices cs;
  // Breaks a construction cycle: the coordinator needs the actions, the actions need the pipeline,
  // and the pipeline needs the coordinator. The holder starts empty and must be filled before the
  // first key input.
  auto actions = std::make_shared<std::shared_ptr<ActionMap>>();
  cs.actions = [actions] { return *actions; };
  auto coordinator = TranscriptionCoordinator::create(std::move(cs));

  DictationServices s;
  s.runtime.coordinator = coordinator;
  s.runtime.settings = store;
  s.capture.recorder = std::make_shared<InstantRecorder>();
  s.speech.engine = engine;
  s.speech.model_info = [](const std::string& id) {
    models::ModelInfo info;
    info.id = id;
    info.is_downloaded = true;
    return std::optional<models::ModelInfo>(info);
  };
  // An empty owner with a raw pointer makes a shared_ptr that owns nothing, so `runtime` must
  // outlive every use of it.
  s.runtime.async = std::shared_ptr<Executor>(std::shared_ptr<void>(), &runtime.tasks());
  s.output.text = std::make_shared<PasteClock>(coordinator, paste);
  pipeline = std::make_shared<DictationPipeline>(std::move(s));
  ActionServices as;
  // The pointer is copied into the lambda here, so the pipeline must already be assigned.
  as.dictation = [pipeline] { return pipeline; };
  *actions = std::make_shared<ActionMap>(std::move(as));

  std::vector<double> samples_us;
  for (auto _ : state) {
    // The press, the start of the recording and the debounce wait are left out of the benchmark's
    // own time.
    state.PauseTiming();
    coordinator->send_input("transcribe", "ctrl+space", true, true);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!coordinator->is_active_binding("transcribe")) {
      if (Clock::now() > deadline) {
        state.SkipWithError("the dictation did not start");
        coordinator->shutdown();
        return;
      }
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(35));  // past the press debounce
    {
      std::lock_guard lock(paste.mutex);
      // Clears the previous paste before the release; otherwise the wait below would return at
      // once with an old time.
      paste.at.reset();
    }
    state.ResumeTiming();
    const auto released = Clock::now();
    coordinator->send_input("transcribe", "ctrl+space", false, true);
    std::unique_lock lock(paste.mutex);
    // The predicate is checked before sleeping, so a paste that came before the lock was taken is
    // not missed.
    paste.cv.wait(lock, [&] { return paste.at.has_value(); });
    const auto total_ns = (*paste.at - released).count();
    // Total minus engine time: 1500000 ns with 1100000 in the engine gives 400 µs. The benchmark's
    // own time still includes the engine, so the counters are the figures to compare.
    samples_us.push_back(static_cast<double>(total_ns - engine->engine_ns.load()) / 1000.0);
  }
  coordinator->shutdown();
  std::sort(samples_us.begin(), samples_us.end());
  if (!samples_us.empty()) {
    state.counters["p50_us"] = samples_us[samples_us.size() / 2];
    // With 200 samples the median is read at index 100 and the 95th percentile at index 190.
    state.counters["p95_us"] = samples_us[std::min(samples_us.size() - 1, samples_us.size() * 95 / 100)];
  }
}
// The fixed count sets the sample size for the percentiles. The 35 ms pauses alone take 7 s, which
// the timed total does not show.
BENCHMARK(BM_ReleaseToPasteRequest)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillora::dictation
