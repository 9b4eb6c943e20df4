#include "diagnostics/runtime_diagnostics.h"

#include <array>
#include <cmath>

#include "context/app_context.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "diagnostics/record_values.h"
#include "settings/type_descriptions.h"

namespace quillora::diagnostics {

namespace fs = std::filesystem;

std::string_view to_string(MicrophonePermissionState state) {
  static constexpr std::array<std::string_view, 3> kNames = {"unknown", "granted", "denied"};
  return kNames.at(static_cast<size_t>(state));
}

std::string_view to_string(AudioInputLevelState state) {
  static constexpr std::array<std::string_view, 5> kNames = {"unknown", "silent", "weak", "healthy", "hot"};
  return kNames.at(static_cast<size_t>(state));
}

AudioInputLevelState classify_input_level(float peak, float ema) {
  // A reading that is not a number says nothing about the level.
  if (!std::isfinite(peak) || !std::isfinite(ema)) return AudioInputLevelState::unknown;
  if (peak <= 0.0f) return AudioInputLevelState::unknown;
  if (ema < 0.003f) return AudioInputLevelState::silent;
  if (ema < 0.012f) return AudioInputLevelState::weak;
  if (peak > 0.85f) return AudioInputLevelState::hot;
  return AudioInputLevelState::healthy;
}

MicrophonePermissionState infer_microphone_permission(const std::optional<std::string>& last_audio_error,
                                                      std::optional<bool> microphone_available) {
  if (last_audio_error && !last_audio_error->empty()) {
    const std::string lower = ascii_lower(*last_audio_error);
    if (lower.find("permission") != std::string::npos || lower.find("access denied") != std::string::npos)
      return MicrophonePermissionState::denied;
  }
  return microphone_available.value_or(false) ? MicrophonePermissionState::granted
                                              : MicrophonePermissionState::unknown;
}

RuntimeDiagnostics capture_runtime_diagnostics(const DiagnosticsSources& src) {
  const Clock& clock = src.clock ? *src.clock : system_clock();
  RuntimeDiagnostics d;

  std::optional<DiagnosticsSettings> settings;
  if (src.settings) settings = src.settings->read_settings();

  if (src.observability) {
    auto snap = src.observability->snapshot();
    d.lifecycle_state = snap.lifecycle_state;
    d.last_lifecycle_event = std::move(snap.last_lifecycle_event);
    d.recent_errors = std::move(snap.recent_errors);
    d.recent_pipeline_profiles = std::move(snap.recent_pipeline_profiles);
  } else {
    d.lifecycle_state = TranscriptionLifecycleState::idle;
    d.last_lifecycle_event = LifecycleStateEvent{TranscriptionLifecycleState::idle, std::nullopt, std::nullopt,
                                                 "observability-uninitialized", true, unix_ms(clock)};
  }

  if (src.coordinator) {
    const CoordinatorReading c = src.coordinator->read_current();
    d.operation_id = c.operation_id;
    d.active_stage = c.operation_id ? c.active_stage : std::nullopt;
    d.cancelled_at_stage = c.cancelled_at_stage;
    d.partial_result = c.partial_result;
  }

  if (src.recording) {
    const RecordingReading r = src.recording->read_recording_state();
    d.is_recording = r.is_recording;
    d.is_paused = r.is_paused;
    d.microphone_stream_open = r.stream_open;
    d.microphone_backend_ready = r.recorder_present;
    d.input_energy_ema = r.input_energy_ema;
    d.input_peak_energy = r.input_peak_energy;
    if (r.adaptive_silence_threshold_ms != 0) d.adaptive_silence_threshold_ms = r.adaptive_silence_threshold_ms;
    if (r.last_audio_error && !r.last_audio_error->empty()) d.last_audio_error = r.last_audio_error;
    d.device_resolution = r.device_resolution;  // read before the device check may change it
    d.input_level_state = classify_input_level(r.input_peak_energy, r.input_energy_ema);

    const bool configured = settings && (settings->selected_microphone || settings->clamshell_microphone);
    d.selected_microphone_available = configured ? src.recording->resolve_configured_input_device().has_value()
                                                 : src.recording->has_default_input_device();
  }
  d.microphone_permission_state = infer_microphone_permission(d.last_audio_error, d.selected_microphone_available);

  d.captured_at_ms = unix_ms(clock);
  if (src.app_info) d.app_version = src.app_info->app_version();

  if (src.transcription) {
    const TranscriptionReading t = src.transcription->read_model_state();
    d.loaded_model_id = t.current_model_id;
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

    if (settings->adaptive_voice_profile_enabled && src.voice_profile) {
      d.adaptive_voice_profile = src.voice_profile->copy_profile();
      if (d.loaded_model_id) {
        auto segment = src.voice_profile->lookup_segment(*d.loaded_model_id, settings->selected_language);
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

namespace {

OrderedJson json_of(const std::optional<OrderedJson>& value) { return value ? *value : OrderedJson(nullptr); }

OrderedJson json_of(const std::optional<float>& value) {
  return value ? ordered_json_f32(*value) : OrderedJson(nullptr);
}

OrderedJson json_of(const std::optional<TranscriptionLifecycleState>& value) {
  return value ? OrderedJson(to_string(*value)) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson to_json(const RuntimeDiagnostics& d) {
  OrderedJson errors = OrderedJson::array();
  for (const auto& e : d.recent_errors) errors.push_back(to_json(e));
  OrderedJson profiles = OrderedJson::array();
  for (const auto& p : d.recent_pipeline_profiles) profiles.push_back(to_json(p));

  OrderedJson j = OrderedJson::object();
  j["captured_at_ms"] = d.captured_at_ms;
  j["app_version"] = json_or_null(d.app_version);
  j["lifecycle_state"] = to_string(d.lifecycle_state);
  j["last_lifecycle_event"] = to_json(d.last_lifecycle_event);
  j["recent_errors"] = std::move(errors);
  j["selected_model"] = json_or_null(d.selected_model);
  j["loaded_model_id"] = json_or_null(d.loaded_model_id);
  j["loaded_model_name"] = json_or_null(d.loaded_model_name);
  j["model_loaded"] = json_or_null(d.model_loaded);
  j["paste_method"] = json_or_null(d.paste_method);
  j["clipboard_handling"] = json_or_null(d.clipboard_handling);
  j["selected_language"] = json_or_null(d.selected_language);
  j["selected_microphone"] = json_or_null(d.selected_microphone);
  j["selected_output_device"] = json_or_null(d.selected_output_device);
  j["is_recording"] = json_or_null(d.is_recording);
  j["is_paused"] = json_or_null(d.is_paused);
  j["microphone_stream_open"] = json_or_null(d.microphone_stream_open);
  j["microphone_backend_ready"] = json_or_null(d.microphone_backend_ready);
  j["selected_microphone_available"] = json_or_null(d.selected_microphone_available);
  j["microphone_permission_state"] = to_string(d.microphone_permission_state);
  j["input_level_state"] = to_string(d.input_level_state);
  j["input_energy_ema"] = json_of(d.input_energy_ema);
  j["input_peak_energy"] = json_of(d.input_peak_energy);
  j["adaptive_silence_threshold_ms"] = json_or_null(d.adaptive_silence_threshold_ms);
  j["operation_id"] = json_or_null(d.operation_id);
  j["active_stage"] = json_of(d.active_stage);
  j["last_audio_error"] = json_or_null(d.last_audio_error);
  j["partial_result"] = d.partial_result;
  j["device_resolution"] = json_or_null(d.device_resolution);
  j["cancelled_at_stage"] = json_of(d.cancelled_at_stage);
  j["current_app_context"] = json_of(d.current_app_context);
  j["last_transcription_app_context"] = json_of(d.last_transcription_app_context);
  j["adaptive_voice_profile_enabled"] = json_or_null(d.adaptive_voice_profile_enabled);
  j["adaptive_voice_profile"] = json_of(d.adaptive_voice_profile);
  j["active_voice_profile_segment"] = json_of(d.active_voice_profile_segment);
  j["active_voice_runtime_adjustment"] = json_of(d.active_voice_runtime_adjustment);
  j["recent_pipeline_profiles"] = std::move(profiles);
  j["parakeet_diagnostics"] = to_json(d.parakeet_diagnostics);
  j["adaptive_machine_profile"] = json_of(d.adaptive_machine_profile);
  return j;
}

namespace {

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
  auto text = runtime_diagnostics_to_pretty_json(diagnostics);
  if (!text) return fail("Failed to serialize runtime diagnostics: " + text.error().message);
  const fs::path path = app_data_dir / fs::path(std::string(kRuntimeDiagnosticsFile));
  if (auto st = write_file_atomic(path, *text, fs::perms::owner_read | fs::perms::owner_write); !st)
    return tl::unexpected(st.error());
  return path;
}

Result<fs::path> write_runtime_diagnostics_file(const RuntimeDiagnostics& diagnostics) {
  return write_runtime_diagnostics_file(diagnostics, paths::app_data_dir());
}

namespace {
const std::string kAudioManagerSource = "src/managers/audio";
TypeRef text_owned_ref(std::string_view name) {
  return {std::string(name), "quillora::text::" + std::string(name)};
}
}  // namespace

TypeRef microphone_permission_state_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("MicrophonePermissionState"), {kAudioManagerSource, 214, 48},
                       [] {
                         std::vector<std::string_view> names;
                         for (int i = 0; i < 3; ++i) names.push_back(to_string(static_cast<MicrophonePermissionState>(i)));
                         return string_enum_of(names);
                       });
}

TypeRef audio_input_level_state_type_info(TypeCollection& types) {
  return describe_type(types, diagnostics_type_ref("AudioInputLevelState"), {kAudioManagerSource, 204, 48},
                       [] {
                         std::vector<std::string_view> names;
                         for (int i = 0; i < 5; ++i) names.push_back(to_string(static_cast<AudioInputLevelState>(i)));
                         return string_enum_of(names);
                       });
}

TypeRef runtime_diagnostics_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, diagnostics_type_ref("RuntimeDiagnostics"), {"src/runtime/runtime_observability", 101, 48}, [&types] {
        const auto lifecycle = named(transcription_lifecycle_state_type_info(types));
        const auto context = named(context::app_transcription_context_type_info(types));
        return record_of({
            {"captured_at_ms", prim(Kind::U64)},
            {"app_version", nullable(str())},
            {"lifecycle_state", lifecycle},
            {"last_lifecycle_event", named(lifecycle_state_event_type_info(types))},
            {"recent_errors", list(named(runtime_error_event_type_info(types)))},
            {"selected_model", nullable(str())},
            {"loaded_model_id", nullable(str())},
            {"loaded_model_name", nullable(str())},
            {"model_loaded", nullable(boolean())},
            {"paste_method", nullable(str())},
            {"clipboard_handling", nullable(str())},
            {"selected_language", nullable(str())},
            {"selected_microphone", nullable(str())},
            {"selected_output_device", nullable(str())},
            {"is_recording", nullable(boolean())},
            {"is_paused", nullable(boolean())},
            {"microphone_stream_open", nullable(boolean())},
            {"microphone_backend_ready", nullable(boolean())},
            {"selected_microphone_available", nullable(boolean())},
            {"microphone_permission_state", named(microphone_permission_state_type_info(types))},
            {"input_level_state", named(audio_input_level_state_type_info(types))},
            {"input_energy_ema", nullable(prim(Kind::F32))},
            {"input_peak_energy", nullable(prim(Kind::F32))},
            {"adaptive_silence_threshold_ms", nullable(prim(Kind::U64))},
            {"operation_id", nullable(prim(Kind::U64))},
            {"active_stage", nullable(lifecycle)},
            {"last_audio_error", nullable(str())},
            {"partial_result", boolean()},
            {"device_resolution", nullable(str())},
            {"cancelled_at_stage", nullable(lifecycle)},
            {"current_app_context", nullable(context)},
            {"last_transcription_app_context", nullable(context)},
            {"adaptive_voice_profile_enabled", nullable(boolean())},
            {"adaptive_voice_profile", nullable(named(text_owned_ref("VoiceProfile")))},
            {"active_voice_profile_segment", nullable(named(text_owned_ref("VoiceProfileSegment")))},
            {"active_voice_runtime_adjustment", nullable(named(text_owned_ref("VoiceRuntimeAdjustment")))},
            {"recent_pipeline_profiles", list(named(pipeline_profile_event_type_info(types)))},
            {"parakeet_diagnostics", named(parakeet_diagnostics_snapshot_type_info(types))},
            {"adaptive_machine_profile", nullable(named(settings::adaptive_machine_profile_type_info(types)))},
        });
      });
}

}  // namespace quillora::diagnostics
