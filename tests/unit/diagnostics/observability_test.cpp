#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "diagnostics/pipeline_profiler.h"
#include "diagnostics/runtime_observability.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::diagnostics {
namespace {

using namespace std::chrono_literals;
using State = TranscriptionLifecycleState;

// Hands out whatever the test last put in `reading`. Left at its default it reports no running
// operation, which the tests for errors outside an operation rely on.
class FakeCoordinator final : public CoordinatorView {
 public:
  CoordinatorReading reading;
  CoordinatorReading read_current() const override { return reading; }
};

struct Fixture {
  // The clock starts 123 ms after the time given to the store below, so a timestamp ending in 123
  // was read from the clock and not left over from startup.
  ManualClock clock{1'700'000'000'123};
  std::shared_ptr<test_support::EventRecorder> sink = std::make_shared<test_support::EventRecorder>();
  std::shared_ptr<RuntimeObservability> observability =
      std::make_shared<RuntimeObservability>(1'700'000'000'000);
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();

  // The context holds the address of this fixture's clock, so it must not outlive the fixture.
  // Each call builds a fresh context over the same recorder, store and coordinator, which is why
  // separate calls in one test add to the same history.
  ObservabilityContext ctx() const { return ObservabilityContext{sink, observability, coordinator, &clock}; }
};

TEST(Lifecycle, StartsIdleWithTheStartupEvent) {
  RuntimeObservability obs(42);
  EXPECT_EQ(obs.lifecycle_state(), State::idle);
  // Comparing the dumped text pins the key order and the explicit nulls as well as the values. The
  // constructor's 42 comes back as the event's timestamp.
  EXPECT_EQ(to_json(obs.last_lifecycle_event()).dump(),
            R"j({"state":"idle","operation_id":null,"binding_id":null,"detail":"startup","recoverable":true,)j"
            R"j("timestamp_ms":42})j");
  EXPECT_TRUE(obs.recent_errors().empty());
  EXPECT_TRUE(obs.recent_pipeline_profiles().empty());
}

TEST(Lifecycle, EveryCallStoresAndEmitsEvenWithoutChange) {
  Fixture f;
  emit_lifecycle_state(f.ctx(), State::recording, 7, "transcribe", "recording-started", true);
  f.clock.advance(5ms);
  // Same arguments as the first call, 5 ms later: a store that skipped repeated states would leave
  // one event and the older timestamp.
  emit_lifecycle_state(f.ctx(), State::recording, 7, "transcribe", "recording-started", true);

  auto events = f.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "transcription-lifecycle");
  EXPECT_EQ(events[1].payload.dump(),
            R"j({"state":"recording","operation_id":7,"binding_id":"transcribe","detail":"recording-started",)j"
            R"j("recoverable":true,"timestamp_ms":1700000000128})j");
  EXPECT_EQ(f.observability->lifecycle_state(), State::recording);
  // The state is `recording` after either call, so the timestamp, 123 + 5 = 128, is what proves
  // the second one was stored.
  EXPECT_EQ(f.observability->last_lifecycle_event().timestamp_ms, 1'700'000'000'128u);
}

TEST(Lifecycle, AbsentIdsAreWrittenAsNull) {
  Fixture f;
  // Missing ids keep their keys with a null value; leaving the keys out would change the shape
  // that readers of the event receive.
  emit_lifecycle_state(f.ctx(), State::pasting, std::nullopt, std::nullopt, "paste-dispatch", true);
  EXPECT_EQ(f.sink->events().at(0).payload.dump(),
            R"j({"state":"pasting","operation_id":null,"binding_id":null,"detail":"paste-dispatch",)j"
            R"j("recoverable":true,"timestamp_ms":1700000000123})j");
}

TEST(Lifecycle, ClockBeforeTheEpochGivesZero) {
  Fixture f;
  // One day before the epoch, in milliseconds. The timestamps are expected to stop at 0 and not
  // turn negative or wrap round to a huge unsigned value.
  f.clock.set_unix_ms(-86'400'000);
  emit_lifecycle_state(f.ctx(), State::idle, std::nullopt, std::nullopt, std::nullopt, true);
  report_runtime_error(f.ctx(), "PASTE_FAILED", RuntimeErrorStage::paste, "m", std::nullopt, std::nullopt,
                       std::nullopt);
  PipelineProfiler profiler("transcribe", "chunked", std::nullopt, std::nullopt, f.clock.steady_now(), f.clock);
  profiler.finish(f.ctx());

  auto events = f.sink->events();
  // One event from each of the three calls. The error adds no lifecycle event here because neither
  // its arguments nor the coordinator names an operation.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload["timestamp_ms"], 0);
  EXPECT_EQ(events[1].payload["timestamp_ms"], 0);
  EXPECT_EQ(events[2].payload["created_at_ms"], 0);
}

TEST(Lifecycle, WithoutObservabilityTheEventIsStillEmitted) {
  Fixture f;
  auto ctx = f.ctx();
  // Clears the pointer in this local copy alone; the fixture keeps its store, so the last check
  // can show that nothing reached it.
  ctx.observability = nullptr;
  emit_lifecycle_state(ctx, State::completed, 3, "transcribe", "pasted", true);
  report_runtime_error(ctx, "VAD_FAILED", RuntimeErrorStage::vad, "boom", 3, std::nullopt, std::nullopt);
  // The second lifecycle event comes from the error report: it was given operation 3, so it
  // announces the error state before the error itself.
  EXPECT_EQ(f.sink->names(),
            (std::vector<std::string>{"transcription-lifecycle", "transcription-lifecycle", "runtime-error"}));
  EXPECT_EQ(f.observability->lifecycle_state(), State::idle);
}

TEST(RuntimeErrors, TheQueueKeepsTheNewestHundred) {
  Fixture f;
  // One more report than the queue holds: CODE_1 is dropped to make room for CODE_101, and the
  // rest stay ordered from oldest to newest.
  for (int i = 1; i <= 101; ++i)
    report_runtime_error(f.ctx(), "CODE_" + std::to_string(i), RuntimeErrorStage::capture, "m", std::nullopt,
                         std::nullopt, std::nullopt);
  auto errors = f.observability->recent_errors();
  ASSERT_EQ(errors.size(), 100u);
  EXPECT_EQ(errors.front().code, "CODE_2");
  EXPECT_EQ(errors.back().code, "CODE_101");
}

TEST(RuntimeErrors, WithoutOperationNoLifecycleChange) {
  Fixture f;
  // The operation argument is empty and so is the coordinator's reading, so there is no operation
  // to move to the error state. The error is still sent, and the state stays idle.
  report_runtime_error(f.ctx(), "SHORTCUT_INVALID", RuntimeErrorStage::shortcut, "Invalid shortcut 'x': bad",
                       std::nullopt, std::nullopt, std::nullopt);
  auto events = f.sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "runtime-error");
  EXPECT_EQ(events[0].payload.dump(),
            R"j({"code":"SHORTCUT_INVALID","stage":"shortcut","message":"Invalid shortcut 'x': bad",)j"
            R"j("recoverable":true,"operation_id":null,"device_name":null,"model_id":null,)j"
            R"j("timestamp_ms":1700000000123})j");
  EXPECT_EQ(f.observability->lifecycle_state(), State::idle);
}

TEST(RuntimeErrors, TakesTheRunningOperationAndEmitsLifecycleFirst) {
  Fixture f;
  // The report below passes no operation, so the 12 in both events can come from this reading
  // alone.
  f.coordinator->reading.operation_id = 12;
  report_runtime_error(f.ctx(), "PASTE_FAILED", RuntimeErrorStage::paste, "Failed to paste transcription: x",
                       std::nullopt, std::nullopt, std::nullopt);
  auto events = f.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "transcription-lifecycle");
  // The error code becomes the lifecycle event's detail. The binding stays null although an
  // operation was found, since a report carries no binding.
  EXPECT_EQ(events[0].payload.dump(),
            R"j({"state":"error","operation_id":12,"binding_id":null,"detail":"PASTE_FAILED","recoverable":true,)j"
            R"j("timestamp_ms":1700000000123})j");
  EXPECT_EQ(events[1].name, "runtime-error");
  EXPECT_EQ(events[1].payload["operation_id"], 12);
  EXPECT_EQ(f.observability->lifecycle_state(), State::error);
}

TEST(RuntimeErrors, PreviewRecoveryIsRecoverableAndMovesToError) {
  Fixture f;
  // The caller supplies the operation, device and model; the code, stage and message are fixed by
  // the helper. The result is the same pair of events as for a plain report with an operation.
  report_preview_recovery(f.ctx(), 9, "USB Mic", "parakeet-tdt-0.6b-v3");
  auto events = f.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["detail"], "NO_SPEECH_RECOVERED_FROM_PREVIEW");
  EXPECT_EQ(events[1].payload.dump(),
            R"j({"code":"NO_SPEECH_RECOVERED_FROM_PREVIEW","stage":"transcription",)j"
            R"j("message":"Recovered a viable final transcript from the latest live preview","recoverable":true,)j"
            R"j("operation_id":9,"device_name":"USB Mic","model_id":"parakeet-tdt-0.6b-v3",)j"
            R"j("timestamp_ms":1700000000123})j");
}

TEST(RuntimeErrors, MicrophoneStartClassification) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Matching ignores case and the permission texts win: the first row also contains "not found"
  // yet counts as a permission error. Text that matches nothing falls back to MIC_OPEN_FAILED.
  const Case cases[] = {
      {"Permission denied and device not found", "MIC_PERMISSION_DENIED"},
      {"ACCESS DENIED by policy", "MIC_PERMISSION_DENIED"},
      {"No input device available", "MIC_NOT_FOUND"},
      {"Selected microphone 'X' is no longer available", "MIC_NOT_FOUND"},
      {"Selected microphone 'X' is ambiguous (2 matching devices)", "MIC_NOT_FOUND"},
      {"Device NOT FOUND", "MIC_NOT_FOUND"},
      {"stream config unsupported", "MIC_OPEN_FAILED"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_microphone_start_error(c.text), c.code) << c.text;
}

// --- pipeline profiles ------------------------------------------------------------------

TEST(PipelineProfile, StepTimings) {
  struct Case {
    const char* name;
    // The expected start equals the finish minus the duration, with both duration and start held
    // at 0 or above. For a step begun 30 ms before the profile and 50 ms long, the finish is 20
    // and 20 - 50 gives a start of 0. For a start at 80 with the clock at 60, the duration is 0
    // and the start is 60, not 80.
    std::chrono::milliseconds step_start_after_profile;  // may be negative
    std::chrono::milliseconds step_length;
    uint64_t duration, started, finished;
  };
  // The profile starts at 0; each step ends `step_start + step_length` later.
  const Case cases[] = {
      {"ordinary", 100ms, 250ms, 250, 100, 350},
      {"starts with the profile", 0ms, 40ms, 40, 0, 40},
      {"began before the profile", -30ms, 50ms, 50, 0, 20},
      {"start in the future", 80ms, -20ms, 0, 60, 60},
  };
  for (const auto& c : cases) {
    ManualClock clock(1'000);
    const auto profile_start = clock.steady_now();
    PipelineProfiler profiler("transcribe", "single-shot", std::nullopt, std::nullopt, profile_start, clock);
    const auto step_start = profile_start + c.step_start_after_profile;
    // The sum is the clock's position at the end of the step. It is zero or more in every row, so
    // the clock does not run backwards even where one part is negative.
    clock.advance(c.step_start_after_profile + c.step_length);
    profiler.record_step("transcribe_primary", step_start, "x");
    // Stops the test before the index below would read from an empty list.
    ASSERT_EQ(profiler.steps().size(), 1u) << c.name;
    const auto& s = profiler.steps()[0];
    EXPECT_EQ(s.duration_ms, c.duration) << c.name;
    EXPECT_EQ(s.started_at_ms, c.started) << c.name;
    EXPECT_EQ(s.finished_at_ms, c.finished) << c.name;
  }
}

TEST(PipelineProfile, MarksAndAudioDuration) {
  ManualClock clock;
  PipelineProfiler profiler("transcribe", "chunked", "m", "M", clock.steady_now(), clock);
  clock.advance(1234ms);
  // A mark is a step of no length: it starts and finishes at the current offset from the profile's
  // start, here 1234.
  profiler.mark("history_enqueue_ready");
  EXPECT_EQ(to_json(profiler.steps()[0]).dump(),
            R"j({"step":"history_enqueue_ready","duration_ms":0,"started_at_ms":1234,"finished_at_ms":1234,)j"
            R"j("detail":null})j");
  // Absent until samples are given, which differs from the 0 ms that zero samples produce.
  EXPECT_EQ(profiler.audio_duration_ms(), std::nullopt);
  // Sixteen samples make a millisecond, rounded to the nearest with halves going up: 7 / 16 = 0.44
  // gives 0, 8 / 16 = 0.5 gives 1, 24 / 16 = 1.5 gives 2. Each call replaces the earlier value, so
  // the order of the rows does not matter.
  const std::pair<uint64_t, uint64_t> samples_to_ms[] = {{0, 0}, {16000, 1000}, {7, 0}, {8, 1}, {24, 2}, {23, 1}};
  for (auto [samples, ms] : samples_to_ms) {
    profiler.set_audio_duration_from_samples(samples);
    EXPECT_EQ(profiler.audio_duration_ms(), ms) << samples;
  }
}

TEST(PipelineProfile, ErrorCodeAndCompletion) {
  ManualClock clock;
  PipelineProfiler profiler("transcribe", "chunked", std::nullopt, std::nullopt, clock.steady_now(), clock);
  profiler.mark_completed();
  // The later call wins in both directions: an error code takes back the completion, and the
  // completion below clears the code. A profile therefore does not end up both completed and
  // failed through these two calls.
  profiler.set_error_code("PASTE_FAILED");
  EXPECT_FALSE(profiler.completed());
  EXPECT_EQ(profiler.error_code(), "PASTE_FAILED");
  profiler.mark_completed();
  EXPECT_TRUE(profiler.completed());
  EXPECT_EQ(profiler.error_code(), std::nullopt);
}

TEST(PipelineProfile, FinishQueuesLogsAndEmits) {
  Fixture f;
  // Must exist before the first `finish`, or that profile's log line would be missed.
  test_support::LogCapture logs{kObservabilityLogTarget};
  PipelineProfiler with_model("transcribe", "chunked", "parakeet-tdt-0.6b-v3", "Parakeet V3", f.clock.steady_now(),
                              f.clock);
  const auto step_start = f.clock.steady_now();
  f.clock.advance(120ms);
  with_model.record_step("stop_recording", step_start, "chunked-path");
  with_model.mark("paste_execute", "ok");
  with_model.finish(f.ctx());
  // Created after the clock moved, so its total is 0 ms and its creation time is 123 + 120 = 243.
  PipelineProfiler without_model("transcribe", "single-shot", std::nullopt, std::nullopt, f.clock.steady_now(),
                                 f.clock);
  without_model.finish(f.ctx());
  const auto records = logs.records();

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::info);
  // The log names the model by its id, not by its display name, and a mark appears among the steps
  // as 0ms.
  EXPECT_EQ(records[0].message,
            "Pipeline profile [transcribe] model=Some(\"parakeet-tdt-0.6b-v3\") total=120ms "
            "steps=stop_recording=120ms, paste_execute=0ms");
  // With no steps the line still ends in "steps=", so its form stays the same.
  EXPECT_EQ(records[1].message, "Pipeline profile [transcribe] model=None total=0ms steps=");

  auto events = f.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "pipeline-profile");
  // Shows the values of a profiler on which nothing was set: zero characters, not completed, no
  // error code and an empty step list.
  EXPECT_EQ(events[1].payload.dump(),
            R"j({"binding_id":"transcribe","created_at_ms":1700000000243,"path":"single-shot","model_id":null,)j"
            R"j("model_name":null,"audio_duration_ms":null,"transcription_chars":0,"total_duration_ms":0,)j"
            R"j("completed":false,"error_code":null,"steps":[]})j");
  EXPECT_EQ(f.observability->recent_pipeline_profiles().size(), 2u);
  // The profiler stays as it was.
  EXPECT_EQ(with_model.steps().size(), 2u);
}

TEST(PipelineProfile, TheQueueKeepsTheNewestFifty) {
  Fixture f;
  for (int i = 1; i <= 51; ++i)
    PipelineProfiler("b" + std::to_string(i), "chunked", std::nullopt, std::nullopt, f.clock.steady_now(), f.clock)
        .finish(f.ctx());
  auto profiles = f.observability->recent_pipeline_profiles();
  ASSERT_EQ(profiles.size(), 50u);
  EXPECT_EQ(profiles.front().binding_id, "b2");
  EXPECT_EQ(profiles.back().binding_id, "b51");
}

// --- one dictation, end to end -----------------------------------------------------------

TEST(Observability, ScriptedDictationProducesTheEventsInOrder) {
  // The clock reads 123 at first, 2123 after the recording, 2138 after the stop step and 2168
  // after the paste; the expected timestamps are these four, each added to 1'700'000'000'000.
  Fixture f;
  const auto ctx = f.ctx();
  f.coordinator->reading.operation_id = 5;

  emit_lifecycle_state(ctx, State::preparing_microphone, 5, "transcribe", "preparing-microphone", true);
  emit_lifecycle_state(ctx, State::recording, 5, "transcribe", "recording-started", true);
  f.clock.advance(2000ms);
  emit_lifecycle_state(ctx, State::stopping, 5, "transcribe", "recording-stopping", true);
  // Made after the two seconds of recording, so they are left out of the total: 15 + 30 = 45 ms.
  // The audio length comes from the sample count instead, 32000 / 16 = 2000 ms.
  PipelineProfiler profiler("transcribe", "chunked", "parakeet-tdt-0.6b-v3", std::nullopt, f.clock.steady_now(),
                            f.clock);
  auto step = f.clock.steady_now();
  f.clock.advance(15ms);
  profiler.record_step("stop_recording", step, "chunked-path");
  profiler.set_audio_duration_from_samples(32000);
  emit_lifecycle_state(ctx, State::transcribing, 5, "transcribe", "transcribing", true);
  // Puts the lifecycle in the error state for a moment although the dictation goes on; the pasting
  // event that follows replaces it. The two events of the report share one timestamp because the
  // clock does not move.
  report_runtime_error(ctx, "TRANSCRIPTION_PARTIAL_RECOVERED", RuntimeErrorStage::transcription,
                       "Recovered from partial transcription using latest live preview (failed_chunks=1)", 5,
                       "USB Mic", "parakeet-tdt-0.6b-v3");
  emit_lifecycle_state(ctx, State::pasting, 5, "transcribe", "pasting", true);
  profiler.set_transcription_chars(11);
  step = f.clock.steady_now();
  f.clock.advance(30ms);
  profiler.record_step("paste_execute", step, "ok");
  // Has to come before `finish`, which sends the profile as it stands at that moment.
  profiler.mark_completed();
  profiler.finish(ctx);
  emit_lifecycle_state(ctx, State::completed, 5, "transcribe", "pasted", true);

  std::vector<std::string> lines;
  // Name and payload are joined into one line per event, so a single comparison catches a missing,
  // extra, reordered or altered event.
  for (const auto& e : f.sink->events()) lines.push_back(e.name + " " + e.payload.dump());
  const std::vector<std::string> expected = {
      R"j(transcription-lifecycle {"state":"preparing_microphone","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"preparing-microphone","recoverable":true,"timestamp_ms":1700000000123})j",
      R"j(transcription-lifecycle {"state":"recording","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"recording-started","recoverable":true,"timestamp_ms":1700000000123})j",
      R"j(transcription-lifecycle {"state":"stopping","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"recording-stopping","recoverable":true,"timestamp_ms":1700000002123})j",
      R"j(transcription-lifecycle {"state":"transcribing","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"transcribing","recoverable":true,"timestamp_ms":1700000002138})j",
      R"j(transcription-lifecycle {"state":"error","operation_id":5,"binding_id":null,)j"
      R"j("detail":"TRANSCRIPTION_PARTIAL_RECOVERED","recoverable":true,"timestamp_ms":1700000002138})j",
      R"j(runtime-error {"code":"TRANSCRIPTION_PARTIAL_RECOVERED","stage":"transcription",)j"
      R"j("message":"Recovered from partial transcription using latest live preview (failed_chunks=1)",)j"
      R"j("recoverable":true,"operation_id":5,"device_name":"USB Mic","model_id":"parakeet-tdt-0.6b-v3",)j"
      R"j("timestamp_ms":1700000002138})j",
      R"j(transcription-lifecycle {"state":"pasting","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"pasting","recoverable":true,"timestamp_ms":1700000002138})j",
      R"j(pipeline-profile {"binding_id":"transcribe","created_at_ms":1700000002168,"path":"chunked",)j"
      R"j("model_id":"parakeet-tdt-0.6b-v3","model_name":null,"audio_duration_ms":2000,"transcription_chars":11,)j"
      R"j("total_duration_ms":45,"completed":true,"error_code":null,"steps":[{"step":"stop_recording",)j"
      R"j("duration_ms":15,"started_at_ms":0,"finished_at_ms":15,"detail":"chunked-path"},{"step":"paste_execute",)j"
      R"j("duration_ms":30,"started_at_ms":15,"finished_at_ms":45,"detail":"ok"}]})j",
      R"j(transcription-lifecycle {"state":"completed","operation_id":5,"binding_id":"transcribe",)j"
      R"j("detail":"pasted","recoverable":true,"timestamp_ms":1700000002168})j",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(f.observability->lifecycle_state(), State::completed);
  // The recovered error stays in the queue even though the operation ended as completed: later
  // states do not clear it.
  EXPECT_EQ(f.observability->recent_errors().size(), 1u);
  EXPECT_EQ(f.observability->recent_pipeline_profiles().size(), 1u);
}

}  // namespace
}  // namespace quillora::diagnostics
