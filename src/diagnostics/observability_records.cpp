/*
 * Ties the diagnostics records to their JSON form and to the type descriptions made for the pages.
 * Each record has a member table that lists its fields and points to the function describing its
 * type; the to_json overloads hand the record to page_json. The enumerations are converted through
 * name arrays indexed by enumerator value, and the same arrays supply the values of their type
 * descriptions. A new field or enumerator therefore has to be entered in its table or array as
 * well.
 */
#include "diagnostics/observability_records.h"

#include <array>

#include "diagnostics/record_values.h"
#include "settings/enum_codec.h"

// The member table specialisations stand ahead of the to_json functions because C++ requires an
// explicit specialisation to be declared before any use that would instantiate the template.
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::LifecycleStateEvent>() {
  using R = diagnostics::LifecycleStateEvent;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(state, kRequired),
      QUILLORA_MEMBER(operation_id, kRequired),
      QUILLORA_MEMBER(binding_id, kRequired),
      QUILLORA_MEMBER(detail, kRequired),
      QUILLORA_MEMBER(recoverable, kRequired),
      QUILLORA_MEMBER(timestamp_ms, kRequired),
  };
  // A function-local static is built once, on the first call, even when several threads arrive
  // together, so the returned reference stays valid for later callers. The name given here is the
  // one the type-info function passes to diagnostics_type_ref; keep the two alike.
  static const MemberTable table("LifecycleStateEvent", members, Positional::no,
                                 diagnostics::lifecycle_state_event_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::RuntimeErrorEvent>() {
  using R = diagnostics::RuntimeErrorEvent;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(code, kRequired),
      QUILLORA_MEMBER(stage, kRequired),
      QUILLORA_MEMBER(message, kRequired),
      QUILLORA_MEMBER(recoverable, kRequired),
      QUILLORA_MEMBER(operation_id, kRequired),
      QUILLORA_MEMBER(device_name, kRequired),
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(timestamp_ms, kRequired),
  };
  // The last argument is the function itself, not its result, so building the table describes no
  // type yet.
  static const MemberTable table("RuntimeErrorEvent", members, Positional::no,
                                 diagnostics::runtime_error_event_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::PipelineStepTiming>() {
  using R = diagnostics::PipelineStepTiming;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(step, kRequired),
      QUILLORA_MEMBER(duration_ms, kRequired),
      QUILLORA_MEMBER(started_at_ms, kRequired),
      QUILLORA_MEMBER(finished_at_ms, kRequired),
      QUILLORA_MEMBER(detail, kRequired),
  };
  static const MemberTable table("PipelineStepTiming", members, Positional::no,
                                 diagnostics::pipeline_step_timing_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::PipelineProfileEvent>() {
  using R = diagnostics::PipelineProfileEvent;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(binding_id, kRequired),
      QUILLORA_MEMBER(created_at_ms, kRequired),
      QUILLORA_MEMBER(path, kRequired),
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(model_name, kRequired),
      QUILLORA_MEMBER(audio_duration_ms, kRequired),
      QUILLORA_MEMBER(transcription_chars, kRequired),
      QUILLORA_MEMBER(total_duration_ms, kRequired),
      QUILLORA_MEMBER(completed, kRequired),
      QUILLORA_MEMBER(error_code, kRequired),
      QUILLORA_MEMBER(steps, kRequired),
  };
  static const MemberTable table("PipelineProfileEvent", members, Positional::no,
                                 diagnostics::pipeline_profile_event_type_info);
  return table;
}

namespace quillora::diagnostics {

std::string_view to_string(TranscriptionLifecycleState state) {
  // The enumerator's value is the index, so the array must follow the order of the enumeration. A
  // value outside the array makes at() throw std::out_of_range.
  return kLifecycleStateNames.at(static_cast<size_t>(state));
}

std::optional<TranscriptionLifecycleState> lifecycle_state_from_string(std::string_view name) {
  // The reverse of to_string: a name found at index 2 gives the enumerator with value 2. The
  // comparison is exact, so a different letter case or an unknown name gives nullopt.
  for (size_t i = 0; i < kLifecycleStateNames.size(); ++i)
    if (kLifecycleStateNames[i] == name) return static_cast<TranscriptionLifecycleState>(i);
  return std::nullopt;
}

std::string_view to_string(RuntimeErrorStage stage) { return kErrorStageNames.at(static_cast<size_t>(stage)); }

OrderedJson to_json(const LifecycleStateEvent& event) { return page_json(event); }
OrderedJson to_json(const RuntimeErrorEvent& event) { return page_json(event); }
OrderedJson to_json(const PipelineStepTiming& step) { return page_json(step); }
OrderedJson to_json(const PipelineProfileEvent& event) { return page_json(event); }

TypeRef diagnostics_type_ref(std::string_view name) {
  // "RuntimeErrorStage" gets the identifier "quillora::diagnostics::RuntimeErrorStage". Both
  // strings form the collection's key, so the same name under another identifier is a separate
  // type.
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}

namespace {
// This string is built during static initialisation, so the type-info functions must not be called
// from another source file's static initialisers, which may run before it exists.
const std::string kObservabilitySource = "src/diagnostics/observability_records.h";
}  // namespace

TypeRef transcription_lifecycle_state_type_info(TypeCollection& types) {
  // The two numbers are the line and column of the declaration in the header. They are plain
  // literals and do not follow when the declaration moves. The lambda runs only if the collection
  // does not hold the type yet.
  return describe_type(types, diagnostics_type_ref("TranscriptionLifecycleState"),
                       {kObservabilitySource, 19, 12}, [] { return string_enum_of(kLifecycleStateNames); });
}

TypeRef runtime_error_stage_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("RuntimeErrorStage"), {kObservabilitySource, 52, 12},
                       [] { return string_enum_of(kErrorStageNames); });
}

TypeRef lifecycle_state_event_type_info(TypeCollection& types) {
  // A record passes its type as a template argument in place of a shape lambda, so no field is
  // listed again here.
  return describe_record_type<LifecycleStateEvent>(types, diagnostics_type_ref("LifecycleStateEvent"),
                                                   {kObservabilitySource, 40, 8});
}

TypeRef runtime_error_event_type_info(TypeCollection& types) {
  return describe_record_type<RuntimeErrorEvent>(types, diagnostics_type_ref("RuntimeErrorEvent"),
                                                 {kObservabilitySource, 68, 8});
}

TypeRef pipeline_step_timing_type_info(TypeCollection& types) {
  return describe_record_type<PipelineStepTiming>(types, diagnostics_type_ref("PipelineStepTiming"),
                                                  {kObservabilitySource, 82, 8});
}

TypeRef pipeline_profile_event_type_info(TypeCollection& types) {
  return describe_record_type<PipelineProfileEvent>(types, diagnostics_type_ref("PipelineProfileEvent"),
                                                    {kObservabilitySource, 93, 8});
}

}  // namespace quillora::diagnostics
