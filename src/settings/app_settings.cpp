#include "settings/app_settings.h"

#include <array>
#include <cmath>

#include "core/json_read.h"
#include "settings/settings_members.h"

namespace quillora::settings {

using namespace json_read;

namespace {

constexpr std::array<std::string_view, kAppSettingsFieldCount> kKeys = {
    "settings_version",
    "bindings",
    "push_to_talk",
    "audio_feedback",
    "audio_feedback_volume",
    "sound_theme",
    "start_hidden",
    "autostart_enabled",
    "update_checks_enabled",
    "selected_model",
    "transcription_engine_mode",
    "cloud_transcription_provider_id",
    "groq_transcription_model",
    "cloud_transcription_api_keys",
    "always_on_microphone",
    "wake_word_enabled",
    "speaking_rate_pauses",
    "recording_mode",
    "selected_microphone",
    "selected_microphone_index",
    "clamshell_microphone",
    "clamshell_microphone_index",
    "selected_output_device",
    "translate_to_english",
    "selected_language",
    "overlay_position",
    "debug_mode",
    "log_level",
    "custom_words",
    "workspace_custom_words",
    "adaptive_vocabulary_enabled",
    "adaptive_voice_profile_enabled",
    "model_unload_timeout",
    "word_correction_threshold",
    "recording_retention_period",
    "save_audio_recordings",
    "paste_method",
    "clipboard_handling",
    "auto_submit",
    "auto_submit_key",
    "post_process_enabled",
    "llm_auto_mode",
    "post_process_provider_id",
    "post_process_providers",
    "post_process_api_keys",
    "post_process_models",
    "post_process_prompts",
    "post_process_selected_prompt_id",
    "mute_while_recording",
    "append_trailing_space",
    "app_language",
    "experimental_enabled",
    "keyboard_implementation",
    "show_tray_icon",
    "paste_delay_ms",
    "typing_tool",
    "external_script_path",
    "post_process_actions",
    "saved_processing_models",
    "adaptive_profile_applied",
    "adaptive_machine_profile",
    "app_context_enabled",
    "whisper_mode",
    "voice_snippets",
    "auto_learn_dictionary",
    "auto_pause_media",
    "voice_to_code_enabled",
    "voice_to_code_model",
    "voice_to_code_onboarding_done",
};

constexpr std::array<bool, kAppSettingsFieldCount> kRequired = [] {
  std::array<bool, kAppSettingsFieldCount> r{};
  r[1] = r[2] = r[3] = true;  // bindings, push_to_talk, audio_feedback
  return r;
}();

template <typename T>
Status assign(T& target, Result<T> read) {
  if (!read) return tl::unexpected(read.error());
  target = std::move(*read);
  return ok();
}

template <typename T>
std::function<Result<T>(const Json&)> reader(Result<T> (*fn)(const Json&)) {
  return fn;
}

Status read_field(AppSettings& s, size_t field, const Json& v) {
  switch (field) {
    case 0: {
      auto n = read_unsigned(v, UINT32_MAX, "u32");
      if (!n) return tl::unexpected(n.error());
      s.settings_version = static_cast<uint32_t>(*n);
      return ok();
    }
    case 1: return assign(s.bindings, read_bindings(v));
    case 2: return assign(s.push_to_talk, read_bool(v));
    case 3: return assign(s.audio_feedback, read_bool(v));
    case 4: return assign(s.audio_feedback_volume, read_f32(v));
    case 5: return assign(s.sound_theme, read_enum<SoundTheme>(v));
    case 6: return assign(s.start_hidden, read_bool(v));
    case 7: return assign(s.autostart_enabled, read_bool(v));
    case 8: return assign(s.update_checks_enabled, read_bool(v));
    case 9: return assign(s.selected_model, read_string(v));
    case 10: return assign(s.transcription_engine_mode, read_enum<TranscriptionEngineMode>(v));
    case 11: return assign(s.cloud_transcription_provider_id, read_string(v));
    case 12: return assign(s.groq_transcription_model, read_string(v));
    case 13: return assign(s.cloud_transcription_api_keys, read_string_map(v));
    case 14: return assign(s.always_on_microphone, read_bool(v));
    case 15: return assign(s.wake_word_enabled, read_bool(v));
    case 16:
      return assign(s.speaking_rate_pauses, read_list<uint64_t>(v, [](const Json& item) {
                      return read_unsigned(item, UINT64_MAX, "u64");
                    }));
    case 17: return assign(s.recording_mode, read_enum<RecordingMode>(v));
    case 18: return assign(s.selected_microphone, read_optional_string(v));
    case 19: return assign(s.selected_microphone_index, read_optional_string(v));
    case 20: return assign(s.clamshell_microphone, read_optional_string(v));
    case 21: return assign(s.clamshell_microphone_index, read_optional_string(v));
    case 22: return assign(s.selected_output_device, read_optional_string(v));
    case 23: return assign(s.translate_to_english, read_bool(v));
    case 24: return assign(s.selected_language, read_string(v));
    case 25: return assign(s.overlay_position, read_enum<OverlayPosition>(v));
    case 26: return assign(s.debug_mode, read_bool(v));
    case 27: return assign(s.log_level, read_enum<LogLevel>(v));
    case 28: return assign(s.custom_words, read_list<std::string>(v, reader(read_string)));
    case 29: return assign(s.workspace_custom_words, read_list<std::string>(v, reader(read_string)));
    case 30: return assign(s.adaptive_vocabulary_enabled, read_bool(v));
    case 31: return assign(s.adaptive_voice_profile_enabled, read_bool(v));
    case 32: return assign(s.model_unload_timeout, read_enum<ModelUnloadTimeout>(v));
    case 33: return assign(s.word_correction_threshold, read_f64(v));
    case 34: return assign(s.recording_retention_period, read_enum<RecordingRetentionPeriod>(v));
    case 35: return assign(s.save_audio_recordings, read_bool(v));
    case 36: return assign(s.paste_method, read_enum<PasteMethod>(v));
    case 37: return assign(s.clipboard_handling, read_enum<ClipboardHandling>(v));
    case 38: return assign(s.auto_submit, read_bool(v));
    case 39: return assign(s.auto_submit_key, read_enum<AutoSubmitKey>(v));
    case 40: return assign(s.post_process_enabled, read_bool(v));
    case 41: return assign(s.llm_auto_mode, read_bool(v));
    case 42: return assign(s.post_process_provider_id, read_string(v));
    case 43:
      return assign(s.post_process_providers,
                    read_list<PostProcessProvider>(v, reader(read_post_process_provider)));
    case 44: return assign(s.post_process_api_keys, read_string_map(v));
    case 45: return assign(s.post_process_models, read_string_map(v));
    case 46: return assign(s.post_process_prompts, read_list<LLMPrompt>(v, reader(read_llm_prompt)));
    case 47: return assign(s.post_process_selected_prompt_id, read_optional_string(v));
    case 48: return assign(s.mute_while_recording, read_bool(v));
    case 49: return assign(s.append_trailing_space, read_bool(v));
    case 50: return assign(s.app_language, read_string(v));
    case 51: return assign(s.experimental_enabled, read_bool(v));
    case 52: return assign(s.keyboard_implementation, read_enum<KeyboardImplementation>(v));
    case 53: return assign(s.show_tray_icon, read_bool(v));
    case 54: return assign(s.paste_delay_ms, read_unsigned(v, UINT64_MAX, "u64"));
    case 55: return assign(s.typing_tool, read_enum<TypingTool>(v));
    case 56: return assign(s.external_script_path, read_optional_string(v));
    case 57:
      return assign(s.post_process_actions, read_list<PostProcessAction>(v, reader(read_post_process_action)));
    case 58:
      return assign(s.saved_processing_models,
                    read_list<SavedProcessingModel>(v, reader(read_saved_processing_model)));
    case 59: return assign(s.adaptive_profile_applied, read_bool(v));
    case 60:
      if (v.is_null()) {
        s.adaptive_machine_profile.reset();
        return ok();
      } else {
        auto profile = read_machine_profile(v);
        if (!profile) return tl::unexpected(profile.error());
        s.adaptive_machine_profile = std::move(*profile);
        return ok();
      }
    case 61: return assign(s.app_context_enabled, read_bool(v));
    case 62: return assign(s.whisper_mode, read_bool(v));
    case 63: return assign(s.voice_snippets, read_list<VoiceSnippet>(v, reader(read_voice_snippet)));
    case 64: return assign(s.auto_learn_dictionary, read_bool(v));
    case 65: return assign(s.auto_pause_media, read_bool(v));
    case 66: return assign(s.voice_to_code_enabled, read_bool(v));
    case 67: return assign(s.voice_to_code_model, read_string(v));
    case 68: return assign(s.voice_to_code_onboarding_done, read_bool(v));
    default: return ok();
  }
}

}  // namespace

std::optional<size_t> match_app_settings_field(std::string_view name) { return match_field(kKeys, name); }

std::string_view app_settings_field_key(size_t field) { return field < kKeys.size() ? kKeys[field] : ""; }

const RecordShape& app_settings_shape() {
  static const RecordShape shape{"AppSettings", kKeys, kRequired, false};
  return shape;
}

namespace {
// The stored form: floats widened, nested records in their stored forms.
struct StoredForm {
  Json profile_value;
  Json f32(float value) const { return json_f32_widened(value); }
  template <typename R>
  Json record(const R& value) const {
    return to_json(value);
  }
  Json profile(const std::optional<AdaptiveMachineProfile>&) const { return profile_value; }
};
}  // namespace

Result<Json> settings_to_json_value(const AppSettings& s) {
  if (!std::isfinite(s.audio_feedback_volume)) return fail("audio_feedback_volume is not a finite number");
  if (!std::isfinite(s.word_correction_threshold)) return fail("word_correction_threshold is not a finite number");

  StoredForm form;
  if (s.adaptive_machine_profile) {
    auto written = machine_profile_to_json(*s.adaptive_machine_profile);
    if (!written) return written;
    form.profile_value = std::move(*written);
  }
  // Json keeps object members in ascending byte order of their names, so the written
  // text lists them alphabetically at every level.
  Json out = Json::object();
  write_settings_members(out, s, form);
  return out;
}

Result<AppSettings> settings_from_json_value(const Json& value) {
  AppSettings settings;  // every field starts at its value for a missing member
  auto status = read_record(
      value, {"AppSettings", kKeys, kRequired, false},
      [&](size_t field, const Json& v) { return read_field(settings, field, v); }, [](size_t) {});
  if (!status) return tl::unexpected(status.error());
  return settings;
}

}  // namespace quillora::settings
