#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "diagnostics/pipeline_profiler.h"
#include "dictation/chunked_recording_end.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/task_helpers.h"
#include "dictation/transcription_routes.h"
#include "settings/app_settings.h"
#include "transcription/first_pass_assessment.h"
#include "transcription/transcription_output.h"

// What the pipeline's own sources share, and nothing else includes: the log target, the
// timing lines' elapsed text, and the record one transcription task hands from stage to
// stage. The start is dictation_start.cpp, the stop and the cancel dictation_stop.cpp,
// the task's stages dictation_task.cpp and its hand-off dictation_hand_off.cpp.
namespace quillora::dictation {

// The short names the pipeline's sources share, brought in with `using namespace pipeline`.
namespace pipeline {

inline constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";
using S = TranscriptionLifecycleState;
using Stage = diagnostics::RuntimeErrorStage;

// "<n>ms" since `since`, for the timing lines.
std::string elapsed(const Clock& clock, std::chrono::steady_clock::time_point since);

}  // namespace pipeline

// One dictation from its stop to its hand-off: what each stage leaves to the next.
struct DictationPipeline::Run {
  TaskInput input;
  uint64_t op = 0;
  std::shared_ptr<diagnostics::SharedProfiler> profile;
  std::optional<std::string> model_name;  // the history entry's, when the engine names none
  std::vector<float> samples;
  uint64_t telemetry_session_id = 0;
  // Set when a chunked recording's chunk texts were assembled into `text`.
  std::optional<ChunkedOutcomeKind> chunk_kind;
  uint64_t chunk_failures = 0;
  settings::AppSettings settings;
  float duration_s = 0.0f;
  ModelSwitch model_switch;
  std::string text;
  std::optional<transcription::TranscriptionConfidencePayload> confidence;
  std::shared_ptr<const transcription::FirstPassAssessment> first_pass;
  bool cloud_text_used = false;
  std::optional<std::string> preview;  // the latest live preview worth pasting
  std::optional<std::string> drift_language;
  bool rescued = false;

  template <class F>
  void note(F&& fn) {
    with_profile(*profile, std::forward<F>(fn));
  }
};

}  // namespace quillora::dictation
