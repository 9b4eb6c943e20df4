#include "diagnostics/observability_records.h"

#include <array>

#include "diagnostics/record_values.h"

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

settings::TypeRef diagnostics_type_ref(std::string_view name) {
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}

namespace {
const std::string kObservabilitySource = "src/runtime/runtime_observability";
}  // namespace

settings::TypeRef transcription_lifecycle_state_type_info(settings::TypeCollection& types) {
  return settings::describe_type(types, diagnostics_type_ref("TranscriptionLifecycleState"),
                                 {kObservabilitySource, 25, 69}, [] { return settings::string_enum_of(kStateNames); });
}

settings::TypeRef runtime_error_stage_type_info(settings::TypeCollection& types) {
  return settings::describe_type(types, diagnostics_type_ref("RuntimeErrorStage"), {kObservabilitySource, 41, 69},
                                 [] { return settings::string_enum_of(kStageNames); });
}

settings::TypeRef lifecycle_state_event_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, diagnostics_type_ref("LifecycleStateEvent"), {kObservabilitySource, 55, 48},
                                 [&types] {
                                   return settings::record_of({
                                       {"state", named(transcription_lifecycle_state_type_info(types))},
                                       {"operation_id", nullable(prim(Kind::U64))},
                                       {"binding_id", nullable(str())},
                                       {"detail", nullable(str())},
                                       {"recoverable", boolean()},
                                       {"timestamp_ms", prim(Kind::U64)},
                                   });
                                 });
}

settings::TypeRef runtime_error_event_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, diagnostics_type_ref("RuntimeErrorEvent"), {kObservabilitySource, 65, 48},
                                 [&types] {
                                   return settings::record_of({
                                       {"code", str()},
                                       {"stage", named(runtime_error_stage_type_info(types))},
                                       {"message", str()},
                                       {"recoverable", boolean()},
                                       {"operation_id", nullable(prim(Kind::U64))},
                                       {"device_name", nullable(str())},
                                       {"model_id", nullable(str())},
                                       {"timestamp_ms", prim(Kind::U64)},
                                   });
                                 });
}

settings::TypeRef pipeline_step_timing_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, diagnostics_type_ref("PipelineStepTiming"), {kObservabilitySource, 77, 48}, [] {
    return settings::record_of({
        {"step", str()},
        {"duration_ms", prim(Kind::U64)},
        {"started_at_ms", prim(Kind::U64)},
        {"finished_at_ms", prim(Kind::U64)},
        {"detail", nullable(str())},
    });
  });
}

settings::TypeRef pipeline_profile_event_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, diagnostics_type_ref("PipelineProfileEvent"), {kObservabilitySource, 86, 48},
                                 [&types] {
                                   return settings::record_of({
                                       {"binding_id", str()},
                                       {"created_at_ms", prim(Kind::U64)},
                                       {"path", str()},
                                       {"model_id", nullable(str())},
                                       {"model_name", nullable(str())},
                                       {"audio_duration_ms", nullable(prim(Kind::U64))},
                                       {"transcription_chars", prim(Kind::U64)},
                                       {"total_duration_ms", prim(Kind::U64)},
                                       {"completed", boolean()},
                                       {"error_code", nullable(str())},
                                       {"steps", list(named(pipeline_step_timing_type_info(types)))},
                                   });
                                 });
}

}  // namespace quillora::diagnostics
