#include "diagnostics/observability_records.h"

#include <array>

#include "diagnostics/record_values.h"
#include "settings/enum_codec.h"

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
}  // namespace quillora::diagnostics

// The two enumerations are written by name; their descriptions are the diagnostics' own.
template <>
struct quillora::settings::EnumNames<quillora::diagnostics::TranscriptionLifecycleState> {
  static constexpr std::string_view type_name = "TranscriptionLifecycleState";
  static constexpr auto names = diagnostics::kStateNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::transcription_lifecycle_state_type_info(types); }
};

template <>
struct quillora::settings::EnumNames<quillora::diagnostics::RuntimeErrorStage> {
  static constexpr std::string_view type_name = "RuntimeErrorStage";
  static constexpr auto names = diagnostics::kStageNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::runtime_error_stage_type_info(types); }
};

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::LifecycleStateEvent>() {
  using R = diagnostics::LifecycleStateEvent;
  static constexpr Member members[] = {
      member<&R::state>("state", kRequired),
      member<&R::operation_id>("operation_id", kRequired),
      member<&R::binding_id>("binding_id", kRequired),
      member<&R::detail>("detail", kRequired),
      member<&R::recoverable>("recoverable", kRequired),
      member<&R::timestamp_ms>("timestamp_ms", kRequired),
  };
  static const MemberTable table("LifecycleStateEvent", members, false, diagnostics::lifecycle_state_event_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::RuntimeErrorEvent>() {
  using R = diagnostics::RuntimeErrorEvent;
  static constexpr Member members[] = {
      member<&R::code>("code", kRequired),
      member<&R::stage>("stage", kRequired),
      member<&R::message>("message", kRequired),
      member<&R::recoverable>("recoverable", kRequired),
      member<&R::operation_id>("operation_id", kRequired),
      member<&R::device_name>("device_name", kRequired),
      member<&R::model_id>("model_id", kRequired),
      member<&R::timestamp_ms>("timestamp_ms", kRequired),
  };
  static const MemberTable table("RuntimeErrorEvent", members, false, diagnostics::runtime_error_event_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::PipelineStepTiming>() {
  using R = diagnostics::PipelineStepTiming;
  static constexpr Member members[] = {
      member<&R::step>("step", kRequired),
      member<&R::duration_ms>("duration_ms", kRequired),
      member<&R::started_at_ms>("started_at_ms", kRequired),
      member<&R::finished_at_ms>("finished_at_ms", kRequired),
      member<&R::detail>("detail", kRequired),
  };
  static const MemberTable table("PipelineStepTiming", members, false, diagnostics::pipeline_step_timing_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::PipelineProfileEvent>() {
  using R = diagnostics::PipelineProfileEvent;
  static constexpr Member members[] = {
      member<&R::binding_id>("binding_id", kRequired),
      member<&R::created_at_ms>("created_at_ms", kRequired),
      member<&R::path>("path", kRequired),
      member<&R::model_id>("model_id", kRequired),
      member<&R::model_name>("model_name", kRequired),
      member<&R::audio_duration_ms>("audio_duration_ms", kRequired),
      member<&R::transcription_chars>("transcription_chars", kRequired),
      member<&R::total_duration_ms>("total_duration_ms", kRequired),
      member<&R::completed>("completed", kRequired),
      member<&R::error_code>("error_code", kRequired),
      member<&R::steps>("steps", kRequired),
  };
  static const MemberTable table("PipelineProfileEvent", members, false, diagnostics::pipeline_profile_event_type_info);
  return table;
}

namespace quillora::diagnostics {

std::string_view to_string(TranscriptionLifecycleState state) {
  return kStateNames.at(static_cast<size_t>(state));
}

std::optional<TranscriptionLifecycleState> lifecycle_state_from_string(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i)
    if (kStateNames[i] == name) return static_cast<TranscriptionLifecycleState>(i);
  return std::nullopt;
}

std::string_view to_string(RuntimeErrorStage stage) { return kStageNames.at(static_cast<size_t>(stage)); }

OrderedJson to_json(const LifecycleStateEvent& event) { return page_json(event); }
OrderedJson to_json(const RuntimeErrorEvent& event) { return page_json(event); }
OrderedJson to_json(const PipelineStepTiming& step) { return page_json(step); }
OrderedJson to_json(const PipelineProfileEvent& event) { return page_json(event); }

TypeRef diagnostics_type_ref(std::string_view name) {
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}

namespace {
const std::string kObservabilitySource = "src/runtime/runtime_observability";
}  // namespace

TypeRef transcription_lifecycle_state_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("TranscriptionLifecycleState"),
                       {kObservabilitySource, 25, 69}, [] { return string_enum_of(kStateNames); });
}

TypeRef runtime_error_stage_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("RuntimeErrorStage"), {kObservabilitySource, 41, 69},
                       [] { return string_enum_of(kStageNames); });
}

TypeRef lifecycle_state_event_type_info(TypeCollection& types) {
  return describe_record_type<LifecycleStateEvent>(types, diagnostics_type_ref("LifecycleStateEvent"),
                                                   {kObservabilitySource, 55, 48});
}

TypeRef runtime_error_event_type_info(TypeCollection& types) {
  return describe_record_type<RuntimeErrorEvent>(types, diagnostics_type_ref("RuntimeErrorEvent"),
                                                 {kObservabilitySource, 65, 48});
}

TypeRef pipeline_step_timing_type_info(TypeCollection& types) {
  return describe_record_type<PipelineStepTiming>(types, diagnostics_type_ref("PipelineStepTiming"),
                                                  {kObservabilitySource, 77, 48});
}

TypeRef pipeline_profile_event_type_info(TypeCollection& types) {
  return describe_record_type<PipelineProfileEvent>(types, diagnostics_type_ref("PipelineProfileEvent"),
                                                    {kObservabilitySource, 86, 48});
}

}  // namespace quillora::diagnostics
