#include "settings/settings_export.h"

#include "settings/machine_profile_text.h"
#include "settings/settings_value.h"

namespace quillora::settings {

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

template <typename T>
OrderedJson list(const std::vector<T>& items, OrderedJson (*write)(const T&)) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

OrderedJson string_list(const std::vector<std::string>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

OrderedJson string_map(const std::map<std::string, std::string>& entries) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

template <typename E>
OrderedJson name_of(E value) {
  return std::string(json_name(value));
}

}  // namespace

OrderedJson public_settings_document(const AppSettings& s) {
  OrderedJson bindings = OrderedJson::object();
  for (const auto& [id, binding] : s.bindings) bindings[id] = serialize_shortcut_binding(binding);
  OrderedJson pauses = OrderedJson::array();
  for (uint64_t pause : s.speaking_rate_pauses) pauses.push_back(pause);

  OrderedJson out = OrderedJson::object();
  out["settings_version"] = s.settings_version;
  out["bindings"] = std::move(bindings);
  out["push_to_talk"] = s.push_to_talk;
  out["audio_feedback"] = s.audio_feedback;
  out["audio_feedback_volume"] = ordered_json_f32(s.audio_feedback_volume);
  out["sound_theme"] = name_of(s.sound_theme);
  out["start_hidden"] = s.start_hidden;
  out["autostart_enabled"] = s.autostart_enabled;
  out["update_checks_enabled"] = s.update_checks_enabled;
  out["selected_model"] = s.selected_model;
  out["transcription_engine_mode"] = name_of(s.transcription_engine_mode);
  out["cloud_transcription_provider_id"] = s.cloud_transcription_provider_id;
  out["groq_transcription_model"] = s.groq_transcription_model;
  out["cloud_transcription_api_keys"] = string_map(s.cloud_transcription_api_keys);
  out["always_on_microphone"] = s.always_on_microphone;
  out["wake_word_enabled"] = s.wake_word_enabled;
  out["speaking_rate_pauses"] = std::move(pauses);
  out["recording_mode"] = name_of(s.recording_mode);
  out["selected_microphone"] = optional_text(s.selected_microphone);
  out["selected_microphone_index"] = optional_text(s.selected_microphone_index);
  out["clamshell_microphone"] = optional_text(s.clamshell_microphone);
  out["clamshell_microphone_index"] = optional_text(s.clamshell_microphone_index);
  out["selected_output_device"] = optional_text(s.selected_output_device);
  out["translate_to_english"] = s.translate_to_english;
  out["selected_language"] = s.selected_language;
  out["overlay_position"] = name_of(s.overlay_position);
  out["debug_mode"] = s.debug_mode;
  out["log_level"] = name_of(s.log_level);
  out["custom_words"] = string_list(s.custom_words);
  out["workspace_custom_words"] = string_list(s.workspace_custom_words);
  out["adaptive_vocabulary_enabled"] = s.adaptive_vocabulary_enabled;
  out["adaptive_voice_profile_enabled"] = s.adaptive_voice_profile_enabled;
  out["model_unload_timeout"] = name_of(s.model_unload_timeout);
  out["word_correction_threshold"] = s.word_correction_threshold;
  out["recording_retention_period"] = name_of(s.recording_retention_period);
  out["save_audio_recordings"] = s.save_audio_recordings;
  out["paste_method"] = name_of(s.paste_method);
  out["clipboard_handling"] = name_of(s.clipboard_handling);
  out["auto_submit"] = s.auto_submit;
  out["auto_submit_key"] = name_of(s.auto_submit_key);
  out["post_process_enabled"] = s.post_process_enabled;
  out["llm_auto_mode"] = s.llm_auto_mode;
  out["post_process_provider_id"] = s.post_process_provider_id;
  out["post_process_providers"] = list(s.post_process_providers, serialize_post_process_provider);
  out["post_process_api_keys"] = string_map(s.post_process_api_keys);
  out["post_process_models"] = string_map(s.post_process_models);
  out["post_process_prompts"] = list(s.post_process_prompts, serialize_llm_prompt);
  out["post_process_selected_prompt_id"] = optional_text(s.post_process_selected_prompt_id);
  out["mute_while_recording"] = s.mute_while_recording;
  out["append_trailing_space"] = s.append_trailing_space;
  out["app_language"] = s.app_language;
  out["experimental_enabled"] = s.experimental_enabled;
  out["keyboard_implementation"] = name_of(s.keyboard_implementation);
  out["show_tray_icon"] = s.show_tray_icon;
  out["paste_delay_ms"] = s.paste_delay_ms;
  out["typing_tool"] = name_of(s.typing_tool);
  out["external_script_path"] = optional_text(s.external_script_path);
  out["post_process_actions"] = list(s.post_process_actions, serialize_post_process_action);
  out["saved_processing_models"] = list(s.saved_processing_models, serialize_saved_processing_model);
  out["adaptive_profile_applied"] = s.adaptive_profile_applied;
  write_adaptive_machine_profile_field(out, s.adaptive_machine_profile);
  out["app_context_enabled"] = s.app_context_enabled;
  out["whisper_mode"] = s.whisper_mode;
  out["voice_snippets"] = list(s.voice_snippets, serialize_voice_snippet);
  out["auto_learn_dictionary"] = s.auto_learn_dictionary;
  out["auto_pause_media"] = s.auto_pause_media;
  out["voice_to_code_enabled"] = s.voice_to_code_enabled;
  out["voice_to_code_model"] = s.voice_to_code_model;
  out["voice_to_code_onboarding_done"] = s.voice_to_code_onboarding_done;
  return out;
}

Result<std::string> write_public_settings_json(const AppSettings& settings) {
  try {
    return public_settings_document(settings).dump(2);
  } catch (const OrderedJson::exception& e) {
    return fail(e.what());
  }
}

AppSettings settings_for_export(AppSettings settings) {
  settings.external_script_path.reset();
  for (auto& [provider, key] : settings.post_process_api_keys) key.clear();
  for (auto& [provider, key] : settings.cloud_transcription_api_keys) key.clear();
  return settings;
}

}  // namespace quillora::settings
