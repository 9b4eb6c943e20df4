/*
 * Gathers one RuntimeDiagnostics from whichever sources are present and turns it into JSON text or
 * a file. The capture reads the settings first, because the microphone check and the voice profile
 * depend on them, then the recorder before the permission verdict and the loaded model before the
 * profile segment. A single member table ties the struct's fields to their JSON keys, and the type
 * description is made from that table too. Fields that hold another owner's JSON go through
 * HeldJson, which checks a value when it is read but keeps it as JSON.
 */
#include "diagnostics/runtime_diagnostics.h"

#include <array>
#include <cmath>

#include "context/app_context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/member_table.h"
#include "core/paths.h"
#include "core/text.h"
#include "diagnostics/record_values.h"
#include "settings/enum_codec.h"
#include "settings/machine_profile.h"
#include "settings/type_descriptions.h"

namespace quillora::diagnostics {
namespace {
// Indexed by the enumerator's numeric value, so the order must match the enum declaration:
// `granted` is 1 and picks "granted". A new enumerator needs its name at the same position here.
constexpr std::array<std::string_view, 3> kPermissionNames = {"unknown", "granted", "denied"};
constexpr std::array<std::string_view, 5> kLevelNames = {"unknown", "silent", "weak", "healthy", "hot"};

// Makes a reference from the name alone: "VoiceProfile" is paired with
// "quillora::text::VoiceProfile". Nothing is entered into a collection.
TypeRef text_owned_ref(std::string_view name) {
  return {std::string(name), "quillora::text::" + std::string(name)};
}
// The collection goes unused; the parameter is there because HeldJson takes its `Describe`
// argument with this signature.
TypeRef voice_profile_ref(TypeCollection&) { return text_owned_ref("VoiceProfile"); }
TypeRef voice_profile_segment_ref(TypeCollection&) { return text_owned_ref("VoiceProfileSegment"); }
TypeRef voice_runtime_adjustment_ref(TypeCollection&) { return text_owned_ref("VoiceRuntimeAdjustment"); }

// Parses the value only to learn whether it can be parsed. The parsed context is dropped and the
// member keeps the JSON itself; a failure passes on the reader's own error.
Status accept_app_context(const Json& value) {
  auto context = context::app_context_from_json(value);
  if (!context) return tl::unexpected(context.error());
  return ok();
}
Status accept_machine_profile(const Json& value) {
  auto profile = settings::read_machine_profile(value);
  if (!profile) return tl::unexpected(profile.error());
  return ok();
}
// Looks at the outer shape only: `{}` passes, an array or a string does not, and the fields inside
// an object are not examined.
Status accept_object(const Json& value) {
  if (!value.is_object()) return tl::unexpected(json_read::invalid_type(value, "a map"));
  return ok();
}

// A member kept as the JSON its owner wrote (a window's context, a voice profile): none
// is null, a value is described as the owner's type `Describe` gives and read once
// `Accept` takes it. A parsed value keeps no member order, so the reader of the feedback
// log takes the value back from its written text (`from_text`), members in their order.
template <TypeRef (*Describe)(TypeCollection&), Status (*Accept)(const Json&)>
struct HeldJson {
  using Value = std::optional<OrderedJson>;
  // None has to become an explicit null, since an empty optional has no JSON to copy.
  static Result<Json> stored(const Value& value, std::string_view) { return value ? Json(*value) : Json(nullptr); }
  static OrderedJson page(const Value& value) { return value ? *value : OrderedJson(nullptr); }
  // Null is settled before `Accept` runs, so `Accept` is never asked about it: null gives none, an
  // accepted value is held whole, and a refused one fails with the error `Accept` gave.
  static Result<Value> read(const Json& value) {
    if (value.is_null()) return Value();
    if (auto accepted = Accept(value); !accepted) return tl::unexpected(accepted.error());
    return Value(OrderedJson(value));
  }
  // Nullable, to agree with `stored` and `page`, which write none as null.
  static DataType type(TypeCollection& types) { return type_builders::nullable(type_builders::named(Describe(types))); }
};

using AppContextJson = HeldJson<context::app_transcription_context_type_info, accept_app_context>;
using MachineProfileJson = HeldJson<settings::adaptive_machine_profile_type_info, accept_machine_profile>;
using VoiceProfileJson = HeldJson<voice_profile_ref, accept_object>;
using VoiceProfileSegmentJson = HeldJson<voice_profile_segment_ref, accept_object>;
using VoiceRuntimeAdjustmentJson = HeldJson<voice_runtime_adjustment_ref, accept_object>;

// Starts from the ordinary table entry for the field and replaces only its `from_text`. `Field`
// must be a std::optional<OrderedJson> of `R`, because the replacement resets it or moves a parsed
// value into it.
template <typename R, auto Field, typename C>
constexpr Member held_json_member(std::string_view key) {
  Member m = member<R, Field, C>(key, Presence::null_when_absent);
  // Captures nothing, since `R` and `Field` are template arguments. `record` arrives untyped and
  // must point to an `R`, or the cast below is undefined behaviour.
  m.from_text = [](void* record, std::string_view text) {
    // Through the one depth-bounded parse: text that is no value, or nests too deep,
    // keeps nothing.
    Result<OrderedJson> value = parse_ordered_json(text);
    // The field is overwritten on both paths, so an earlier value does not survive: the text
    // `null` and text that fails to parse both leave none, while `{"a":1}` leaves that object.
    auto& out = static_cast<R*>(record)->*Field;
    if (!value || value->is_null())
      out.reset();
    else
      out = std::move(*value);
  };
  return m;
}

}  // namespace
}  // namespace quillora::diagnostics

// The two enumerations are written by name; their descriptions are the diagnostics' own.
template <>
struct quillora::EnumNames<quillora::diagnostics::MicrophonePermissionState> {
  static constexpr std::string_view type_name = "MicrophonePermissionState";
  static constexpr auto names = diagnostics::kPermissionNames;
  // The same list serves both purposes, so a rename in kPermissionNames changes the two together.
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::microphone_permission_state_type_info(types); }
};

template <>
struct quillora::EnumNames<quillora::diagnostics::AudioInputLevelState> {
  static constexpr std::string_view type_name = "AudioInputLevelState";
  static constexpr auto names = diagnostics::kLevelNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::audio_input_level_state_type_info(types); }
};

// A member kept as written JSON, named once like QUILLORA_MEMBER.
#define QUILLORA_HELD_JSON(name, Codec) held_json_member<R, &R::name, Codec>(#name)

// Ties each field to its key, its codec and whether it may be absent. A field added to the struct
// stays out of the table's outputs until it has a row here. Fields holding an owner's JSON need
// the QUILLORA_HELD_JSON form with the codec for that owner, or they lose the check and the
// ordered reading from text.
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::RuntimeDiagnostics>() {
  using namespace diagnostics;
  using R = RuntimeDiagnostics;
  // An optional member is written as null; one that is missing reads as none.
  constexpr Presence kMayBeAbsent = Presence::null_when_absent;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(captured_at_ms, kRequired),
      QUILLORA_MEMBER(app_version, kMayBeAbsent),
      QUILLORA_MEMBER(lifecycle_state, kRequired),
      QUILLORA_MEMBER(last_lifecycle_event, kRequired),
      QUILLORA_MEMBER(recent_errors, kRequired),
      QUILLORA_MEMBER(selected_model, kMayBeAbsent),
      QUILLORA_MEMBER(loaded_model_id, kMayBeAbsent),
      QUILLORA_MEMBER(loaded_model_name, kMayBeAbsent),
      QUILLORA_MEMBER(model_loaded, kMayBeAbsent),
      QUILLORA_MEMBER(paste_method, kMayBeAbsent),
      QUILLORA_MEMBER(clipboard_handling, kMayBeAbsent),
      QUILLORA_MEMBER(selected_language, kMayBeAbsent),
      QUILLORA_MEMBER(selected_microphone, kMayBeAbsent),
      QUILLORA_MEMBER(selected_output_device, kMayBeAbsent),
      QUILLORA_MEMBER(is_recording, kMayBeAbsent),
      QUILLORA_MEMBER(is_paused, kMayBeAbsent),
      QUILLORA_MEMBER(microphone_stream_open, kMayBeAbsent),
      QUILLORA_MEMBER(microphone_backend_ready, kMayBeAbsent),
      QUILLORA_MEMBER(selected_microphone_available, kMayBeAbsent),
      QUILLORA_MEMBER(microphone_permission_state, kRequired),
      QUILLORA_MEMBER(input_level_state, kRequired),
      QUILLORA_MEMBER(input_energy_ema, kMayBeAbsent),
      QUILLORA_MEMBER(input_peak_energy, kMayBeAbsent),
      QUILLORA_MEMBER(adaptive_silence_threshold_ms, kMayBeAbsent),
      QUILLORA_MEMBER(operation_id, kMayBeAbsent),
      QUILLORA_MEMBER(active_stage, kMayBeAbsent),
      QUILLORA_MEMBER(last_audio_error, kMayBeAbsent),
      QUILLORA_MEMBER(partial_result, kRequired),
      QUILLORA_MEMBER(device_resolution, kMayBeAbsent),
      QUILLORA_MEMBER(cancelled_at_stage, kMayBeAbsent),
      QUILLORA_HELD_JSON(current_app_context, AppContextJson),
      QUILLORA_HELD_JSON(last_transcription_app_context, AppContextJson),
      QUILLORA_MEMBER(adaptive_voice_profile_enabled, kMayBeAbsent),
      QUILLORA_HELD_JSON(adaptive_voice_profile, VoiceProfileJson),
      QUILLORA_HELD_JSON(active_voice_profile_segment, VoiceProfileSegmentJson),
      QUILLORA_HELD_JSON(active_voice_runtime_adjustment, VoiceRuntimeAdjustmentJson),
      QUILLORA_MEMBER(recent_pipeline_profiles, kRequired),
      QUILLORA_MEMBER(parakeet_diagnostics, kRequired),
      QUILLORA_HELD_JSON(adaptive_machine_profile, MachineProfileJson),
  };
  // A function-local static: built on the first call, with concurrent first calls made to wait by
  // the language, and returned by reference to each caller after that.
  static const MemberTable table("RuntimeDiagnostics", members, Positional::read,
                                 diagnostics::runtime_diagnostics_type_info);
  return table;
}

#undef QUILLORA_HELD_JSON

namespace quillora::diagnostics {

namespace fs = std::filesystem;

// `at` throws std::out_of_range for a number cast to the enum that has no name, such as 3, instead
// of reading past the array.
std::string_view to_string(MicrophonePermissionState state) {
  return kPermissionNames.at(static_cast<size_t>(state));
}

std::string_view to_string(AudioInputLevelState state) { return kLevelNames.at(static_cast<size_t>(state)); }

// The tests run in order and a low average outranks a high peak. Peak 0.9 with average 0.002 is
// silent; peak 0.9 with average 0.05 is hot; peak 0.5 with average 0.012 is healthy, because the
// bounds are strict.
AudioInputLevelState classify_input_level(float peak, float ema) {
  // A reading that is not a number says nothing about the level.
  if (!std::isfinite(peak) || !std::isfinite(ema)) return AudioInputLevelState::unknown;
  // A peak of zero or less gives unknown, not silent, so this test has to stand before the
  // averages are compared.
  if (peak <= 0.0f) return AudioInputLevelState::unknown;
  if (ema < 0.003f) return AudioInputLevelState::silent;
  if (ema < 0.012f) return AudioInputLevelState::weak;
  if (peak > 0.85f) return AudioInputLevelState::hot;
  return AudioInputLevelState::healthy;
}

MicrophonePermissionState infer_microphone_permission(const std::optional<std::string>& last_audio_error,
                                                      std::optional<bool> microphone_available) {
  // The error text is weighed before availability, so a device that is present still reads as
  // denied when the last error speaks of permission.
  if (last_audio_error && !last_audio_error->empty()) {
    // Lowered first, so that "Access Denied" matches the lower-case phrase.
    const std::string lower = ascii_lower(*last_audio_error);
    if (lower.find("permission") != std::string::npos || lower.find("access denied") != std::string::npos)
      return MicrophonePermissionState::denied;
  }
  // A missing answer counts as not available. That yields unknown, never denied: only the error
  // text can lead to denied.
  return microphone_available.value_or(false) ? MicrophonePermissionState::granted
                                              : MicrophonePermissionState::unknown;
}

RuntimeDiagnostics capture_runtime_diagnostics(const DiagnosticsSources& src) {
  const Clock& clock = src.clock ? *src.clock : system_clock();
  RuntimeDiagnostics d;

  // Read once for the whole capture, so the microphone choice, the model, the language and the
  // voice-profile switch below come from the same reading.
  std::optional<DiagnosticsSettings> settings;
  if (src.settings) settings = src.settings->read_settings();

  if (src.observability) {
    // A single call, so the four values are copied together; separate getters could let a writer
    // in between them. The copy belongs to this function, which is why its parts can be moved out.
    auto snap = src.observability->snapshot();
    d.lifecycle_state = snap.lifecycle_state;
    d.last_lifecycle_event = std::move(snap.last_lifecycle_event);
    d.recent_errors = std::move(snap.recent_errors);
    d.recent_pipeline_profiles = std::move(snap.recent_pipeline_profiles);
  } else {
    // Both members are required in the JSON, so a stand-alone idle event fills them. Its detail
    // tells this case from the "startup" event of a store that exists but has recorded nothing
    // yet.
    d.lifecycle_state = TranscriptionLifecycleState::idle;
    d.last_lifecycle_event = LifecycleStateEvent{TranscriptionLifecycleState::idle, std::nullopt, std::nullopt,
                                                 "observability-uninitialized", true, unix_ms(clock)};
  }

  if (src.coordinator) {
    const CoordinatorReading c = src.coordinator->read_current();
    d.operation_id = c.operation_id;
    // A stage is reported only together with an operation id; without one it is dropped. The
    // cancelled stage and the partial flag below are kept either way.
    d.active_stage = c.operation_id ? c.active_stage : std::nullopt;
    d.cancelled_at_stage = c.cancelled_at_stage;
    d.partial_result = c.partial_result;
  }

  if (src.recording) {
    const RecordingReading r = src.recording->read_recording_state();
    // From here plain readings go into optional members, so false or 0 in the result means the
    // recorder said so, and null means there was no recorder to ask.
    d.is_recording = r.is_recording;
    d.is_paused = r.is_paused;
    d.microphone_stream_open = r.stream_open;
    d.microphone_backend_ready = r.recorder_present;
    d.input_energy_ema = r.input_energy_ema;
    d.input_peak_energy = r.input_peak_energy;
    // Zero is taken as no threshold and stays none, so the JSON shows null; 900 would be kept as
    // 900.
    if (r.adaptive_silence_threshold_ms != 0) d.adaptive_silence_threshold_ms = r.adaptive_silence_threshold_ms;
    // An empty text is left as none, so the JSON has null and not "".
    if (r.last_audio_error && !r.last_audio_error->empty()) d.last_audio_error = r.last_audio_error;
    d.device_resolution = r.device_resolution;  // read before the device check may change it
    d.input_level_state = classify_input_level(r.input_peak_energy, r.input_energy_ema);

    // Either of the two microphone settings is enough to ask for the configured device. With
    // neither set, or with no settings at all, the question becomes whether a default input
    // exists.
    const bool configured = settings && (settings->selected_microphone || settings->clamshell_microphone);
    d.selected_microphone_available = configured ? src.recording->resolve_configured_input_device().has_value()
                                                 : src.recording->has_default_input_device();
  }
  // Must follow the recorder block, which fills both arguments. With no recorder both are none and
  // the result is unknown.
  d.microphone_permission_state = infer_microphone_permission(d.last_audio_error, d.selected_microphone_available);

  // Taken after the lifecycle, coordinator and recorder readings, so it can be slightly later than
  // the timestamp of the idle event made above.
  d.captured_at_ms = unix_ms(clock);
  if (src.app_info) d.app_version = src.app_info->app_version();

  if (src.transcription) {
    const TranscriptionReading t = src.transcription->read_model_state();
    d.loaded_model_id = t.current_model_id;
    // The name goes with the id: when no model id is current, a name still held by the source is
    // not reported.
    d.loaded_model_name = t.current_model_id ? t.current_model_name : std::nullopt;
    d.model_loaded = t.engine_loaded;
  }

  if (settings) {
    d.selected_model = settings->selected_model;
    d.paste_method = settings->paste_method;
    d.clipboard_handling = settings->clipboard_handling;
    d.selected_language = settings->selected_language;
    d.selected_microphone = settings->selected_microphone;
    d.selected_output_device = settings->selected_output_device;
    d.adaptive_voice_profile_enabled = settings->adaptive_voice_profile_enabled;
    d.adaptive_machine_profile = settings->adaptive_machine_profile;

    // With the switch off the profile and its segment stay none, even when a profile source is
    // present.
    if (settings->adaptive_voice_profile_enabled && src.voice_profile) {
      d.adaptive_voice_profile = src.voice_profile->copy_profile();
      // The segment belongs to the loaded model, not the selected one, so the model reading above
      // has to come first. With no model loaded there is no lookup.
      if (d.loaded_model_id) {
        auto segment = src.voice_profile->lookup_segment(*d.loaded_model_id, settings->selected_language);
        // A segment that has counted no sessions is left out, so an active segment in the result
        // has at least one.
        if (segment && segment->sessions_count > 0) d.active_voice_profile_segment = std::move(segment->json);
      }
    }
  }

  if (src.app_context) {
    d.current_app_context = src.app_context->detect_current();
    d.last_transcription_app_context = src.app_context->last_recorded();
  }

  if (src.parakeet_store) d.parakeet_diagnostics = src.parakeet_store->snapshot();
  d.active_voice_runtime_adjustment.reset();
  return d;
}

OrderedJson to_json(const RuntimeDiagnostics& d) { return page_json(d); }

namespace {

// Dumping can throw, for instance on a string that is not valid UTF-8, and the catch turns that
// into a failed Result. An indent of -1 gives a single line, and 2 gives one member per line.
Result<std::string> dump(const RuntimeDiagnostics& d, int indent) {
  try {
    return to_json(d).dump(indent);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<std::string> serialize_runtime_diagnostics(const RuntimeDiagnostics& diagnostics) {
  return dump(diagnostics, -1);
}

Result<std::string> runtime_diagnostics_to_pretty_json(const RuntimeDiagnostics& diagnostics) {
  return dump(diagnostics, 2);
}

Result<fs::path> write_runtime_diagnostics_file(const RuntimeDiagnostics& diagnostics, const fs::path& app_data_dir) {
  // The text is complete before the disk is touched, so a failed serialization leaves an existing
  // file as it was.
  auto text = runtime_diagnostics_to_pretty_json(diagnostics);
  if (!text) return fail("Failed to serialize runtime diagnostics: " + text.error().message);
  // The constant carries its own subdirectory: `/data` gives
  // `/data/diagnostics/runtime-diagnostics.json`.
  const fs::path path = app_data_dir / fs::path(std::string(kRuntimeDiagnosticsFile));
  // A write error is passed on unchanged, unlike the serialization error, which gets a prefix.
  if (auto st = write_file_atomic(path, *text, fs::perms::owner_read | fs::perms::owner_write); !st)
    return tl::unexpected(st.error());
  return path;
}

Result<fs::path> write_runtime_diagnostics_file(const RuntimeDiagnostics& diagnostics) {
  return write_runtime_diagnostics_file(diagnostics, paths::app_data_dir());
}

namespace {
const std::string kDiagnosticsSource = "src/diagnostics/runtime_diagnostics.h";
}  // namespace

// The pair after the source path is where the type's name stands in that header, so it has to
// follow when the declarations there move.
TypeRef microphone_permission_state_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("MicrophonePermissionState"), {kDiagnosticsSource, 22, 12},
                       [] {
                         std::vector<std::string_view> names;
                         // The bound must equal the number of enumerators: a smaller one leaves
                         // names out of the description, a larger one makes to_string throw. Going
                         // through to_string keeps the described names equal to the written ones.
                         for (int i = 0; i < 3; ++i) names.push_back(to_string(static_cast<MicrophonePermissionState>(i)));
                         return string_enum_of(names);
                       });
}

TypeRef audio_input_level_state_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("AudioInputLevelState"), {kDiagnosticsSource, 25, 12},
                       [] {
                         std::vector<std::string_view> names;
                         // Bound to the five level names in the same way; a new level needs this
                         // number, kLevelNames and the enum changed together.
                         for (int i = 0; i < 5; ++i) names.push_back(to_string(static_cast<AudioInputLevelState>(i)));
                         return string_enum_of(names);
                       });
}

TypeRef runtime_diagnostics_type_info(TypeCollection& types) {
  // The lambda holds the collection by reference, because describing this struct enters further
  // types into that same collection.
  return describe_type(
      types, diagnostics_type_ref("RuntimeDiagnostics"), {kDiagnosticsSource, 39, 8}, [&types] {
        // Entered first, as they always were: the lifecycle and the context types.
        transcription_lifecycle_state_type_info(types);
        context::app_transcription_context_type_info(types);
        return describe_members(members_of<RuntimeDiagnostics>(), types);
      });
}

}  // namespace quillora::diagnostics
