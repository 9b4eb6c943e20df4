/*
 * Defines the plain values that carry a dictation's state changes, errors and step timings, with
 * the name tables and declarations behind their JSON forms. A profile event owns its steps by
 * value, so it can be queued, logged and emitted without a link to the profiler that built it. The
 * name arrays are matched to their enumerations by position, and the EnumNames specialisations at
 * the end reuse those same arrays. Code that needs such a specialisation has to see it before its
 * first use, so it includes this header.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_names.h"
#include "core/json.h"
#include "core/members_of.h"
#include "core/type_collection.h"

// The records that the dictation pipeline reports into observability, with their JSON
// forms: every key in declared order, absent optional values as null.
namespace quillora::diagnostics {

// The values count up from zero and stand for positions in kLifecycleStateNames, so a state added
// or moved here needs the same change there. For example, pasting is 7 and its name is the eighth
// entry.
enum class TranscriptionLifecycleState : uint8_t {
  idle,
  preparing_microphone,
  recording,
  paused,
  stopping,
  transcribing,
  processing,
  pasting,
  completed,
  cancelled,
  error,
};
// The JSON names of the states and of the stages, in value order.
inline constexpr std::array<std::string_view, 11> kLifecycleStateNames = {
    "idle",    "preparing_microphone", "recording", "paused",    "stopping", "transcribing",
    "processing", "pasting",           "completed", "cancelled", "error",
};
std::string_view to_string(TranscriptionLifecycleState state);
std::optional<TranscriptionLifecycleState> lifecycle_state_from_string(std::string_view name);

struct LifecycleStateEvent {
  TranscriptionLifecycleState state = TranscriptionLifecycleState::idle;
  std::optional<uint64_t> operation_id;
  std::optional<std::string> binding_id;
  std::optional<std::string> detail;
  bool recoverable = true;
  uint64_t timestamp_ms = 0;

  // Compares the timestamp too, so two reports of the same state at different times are unequal.
  bool operator==(const LifecycleStateEvent&) const = default;
};
OrderedJson to_json(const LifecycleStateEvent& event);

enum class RuntimeErrorStage : uint8_t {
  capture,
  vad,
  transcription,
  post_process,
  paste,
  shortcut,
  model,
  system,
  unknown,
};
// The fixed size stops the build when there are too many names, but a name too few would leave an
// empty one at the end.
inline constexpr std::array<std::string_view, 9> kErrorStageNames = {
    "capture", "vad", "transcription", "post_process", "paste", "shortcut", "model", "system", "unknown",
};
std::string_view to_string(RuntimeErrorStage stage);

struct RuntimeErrorEvent {
  std::string code;
  RuntimeErrorStage stage = RuntimeErrorStage::unknown;
  std::string message;
  bool recoverable = true;
  std::optional<uint64_t> operation_id;
  std::optional<std::string> device_name;
  std::optional<std::string> model_id;
  uint64_t timestamp_ms = 0;

  bool operator==(const RuntimeErrorEvent&) const = default;
};
OrderedJson to_json(const RuntimeErrorEvent& event);

// PipelineProfiler fills this by position, and the three numbers share one type. Swapping two of
// them here would still compile and would mix up durations and offsets.
struct PipelineStepTiming {
  std::string step;
  uint64_t duration_ms = 0;
  uint64_t started_at_ms = 0;   // after the profile's start
  uint64_t finished_at_ms = 0;  // after the profile's start
  std::optional<std::string> detail;

  bool operator==(const PipelineStepTiming&) const = default;
};
OrderedJson to_json(const PipelineStepTiming& step);

struct PipelineProfileEvent {
  std::string binding_id;
  // Wall-clock time at which the profile was closed, not when the dictation began; the profiler
  // passes it in from finish.
  uint64_t created_at_ms = 0;
  std::string path;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  // Absent until the profiler has been given a sample count, which keeps "not known" apart from a
  // recording of zero length.
  std::optional<uint64_t> audio_duration_ms;
  uint64_t transcription_chars = 0;
  uint64_t total_duration_ms = 0;
  bool completed = false;
  // The profiler never sets this together with completed. Both can be unset, when a profile is
  // closed before either outcome was reported.
  std::optional<std::string> error_code;
  std::vector<PipelineStepTiming> steps;

  bool operator==(const PipelineProfileEvent&) const = default;
};
OrderedJson to_json(const PipelineProfileEvent& event);

// The pages' type descriptions (see core/type_collection.h).
TypeRef transcription_lifecycle_state_type_info(TypeCollection& types);
TypeRef lifecycle_state_event_type_info(TypeCollection& types);
TypeRef runtime_error_stage_type_info(TypeCollection& types);
TypeRef runtime_error_event_type_info(TypeCollection& types);
TypeRef pipeline_step_timing_type_info(TypeCollection& types);
TypeRef pipeline_profile_event_type_info(TypeCollection& types);
TypeRef diagnostics_type_ref(std::string_view name);

}  // namespace quillora::diagnostics

// The two enumerations are written by name; their descriptions are the diagnostics' own.
template <>
struct quillora::EnumNames<quillora::diagnostics::TranscriptionLifecycleState> {
  static constexpr std::string_view type_name = "TranscriptionLifecycleState";
  static constexpr auto names = diagnostics::kLifecycleStateNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::transcription_lifecycle_state_type_info(types); }
};

template <>
struct quillora::EnumNames<quillora::diagnostics::RuntimeErrorStage> {
  static constexpr std::string_view type_name = "RuntimeErrorStage";
  static constexpr auto names = diagnostics::kErrorStageNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::runtime_error_stage_type_info(types); }
};

// Each record's members, listed once (core/member_table.h): the JSON forms and the
// type descriptions come from them.
QUILLORA_MEMBER_TABLE(quillora::diagnostics::LifecycleStateEvent);
QUILLORA_MEMBER_TABLE(quillora::diagnostics::RuntimeErrorEvent);
QUILLORA_MEMBER_TABLE(quillora::diagnostics::PipelineStepTiming);
QUILLORA_MEMBER_TABLE(quillora::diagnostics::PipelineProfileEvent);
