#include "diagnostics/observability_records.h"

#include <array>

#include "diagnostics/event_sink.h"

namespace quillora::diagnostics {

namespace {
constexpr std::array<std::string_view, 11> kStateNames = {
    "idle",    "preparing_microphone", "recording", "paused",    "stopping", "transcribing",
    "processing", "pasting",           "completed", "cancelled", "error",
};
constexpr std::array<std::string_view, 9> kStageNames = {
    "capture", "vad", "transcription", "post_process", "paste", "shortcut", "model", "system", "unknown",
};
}  // namespace

std::string_view to_string(TranscriptionLifecycleState state) {
  return kStateNames.at(static_cast<size_t>(state));
}

std::optional<TranscriptionLifecycleState> lifecycle_state_from_string(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<TranscriptionLifecycleState>(i);
  return std::nullopt;
}

std::string_view to_string(RuntimeErrorStage stage) { return kStageNames.at(static_cast<size_t>(stage)); }

OrderedJson to_json(const LifecycleStateEvent& event) {
  OrderedJson j = OrderedJson::object();
  j["state"] = to_string(event.state);
  j["operation_id"] = json_or_null(event.operation_id);
  j["binding_id"] = json_or_null(event.binding_id);
  j["detail"] = json_or_null(event.detail);
  j["recoverable"] = event.recoverable;
  j["timestamp_ms"] = event.timestamp_ms;
  return j;
}

OrderedJson to_json(const RuntimeErrorEvent& event) {
  OrderedJson j = OrderedJson::object();
  j["code"] = event.code;
  j["stage"] = to_string(event.stage);
  j["message"] = event.message;
  j["recoverable"] = event.recoverable;
  j["operation_id"] = json_or_null(event.operation_id);
  j["device_name"] = json_or_null(event.device_name);
  j["model_id"] = json_or_null(event.model_id);
  j["timestamp_ms"] = event.timestamp_ms;
  return j;
}

OrderedJson to_json(const PipelineStepTiming& step) {
  OrderedJson j = OrderedJson::object();
  j["step"] = step.step;
  j["duration_ms"] = step.duration_ms;
  j["started_at_ms"] = step.started_at_ms;
  j["finished_at_ms"] = step.finished_at_ms;
  j["detail"] = json_or_null(step.detail);
  return j;
}

OrderedJson to_json(const PipelineProfileEvent& event) {
  OrderedJson steps = OrderedJson::array();
  for (const auto& s : event.steps) steps.push_back(to_json(s));
  OrderedJson j = OrderedJson::object();
  j["binding_id"] = event.binding_id;
  j["created_at_ms"] = event.created_at_ms;
  j["path"] = event.path;
  j["model_id"] = json_or_null(event.model_id);
  j["model_name"] = json_or_null(event.model_name);
  j["audio_duration_ms"] = json_or_null(event.audio_duration_ms);
  j["transcription_chars"] = event.transcription_chars;
  j["total_duration_ms"] = event.total_duration_ms;
  j["completed"] = event.completed;
  j["error_code"] = json_or_null(event.error_code);
  j["steps"] = std::move(steps);
  return j;
}

}  // namespace quillora::diagnostics
