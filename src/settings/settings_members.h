#pragma once

#include <optional>
#include <string>
#include <utility>

#include "settings/app_settings.h"
#include "settings/enums.h"

namespace quillora::settings {

// Writes the members of a settings record into the JSON object `out`, in declaration
// order. The stored form and the form for the pages and exports differ only in what
// `form` decides: `form.f32(float)` for 32-bit floats, `form.record(r)` for each nested
// record, and `form.profile(p)` for the machine profile.
template <typename J, typename Form>
void write_settings_members(J& out, const AppSettings& s, const Form& form) {
  const auto text = [](const std::optional<std::string>& value) { return value ? J(*value) : J(nullptr); };
  const auto name = [](auto value) { return J(std::string(json_name(value))); };
  const auto records = [&form](const auto& items) {
    J list = J::array();
    for (const auto& item : items) list.push_back(form.record(item));
    return list;
  };
  J bindings = J::object();
  for (const auto& [id, binding] : s.bindings) bindings[id] = form.record(binding);

  out["settings_version"] = s.settings_version;
  out["bindings"] = std::move(bindings);
  out["push_to_talk"] = s.push_to_talk;
  out["audio_feedback"] = s.audio_feedback;
  out["audio_feedback_volume"] = form.f32(s.audio_feedback_volume);
  out["sound_theme"] = name(s.sound_theme);
  out["start_hidden"] = s.start_hidden;
  out["autostart_enabled"] = s.autostart_enabled;
  out["update_checks_enabled"] = s.update_checks_enabled;
  out["selected_model"] = s.selected_model;
  out["transcription_engine_mode"] = name(s.transcription_engine_mode);
  out["cloud_transcription_provider_id"] = s.cloud_transcription_provider_id;
  out["groq_transcription_model"] = s.groq_transcription_model;
  out["cloud_transcription_api_keys"] = J(s.cloud_transcription_api_keys);
  out["always_on_microphone"] = s.always_on_microphone;
  out["wake_word_enabled"] = s.wake_word_enabled;
  out["speaking_rate_pauses"] = J(s.speaking_rate_pauses);
  out["recording_mode"] = name(s.recording_mode);
  out["selected_microphone"] = text(s.selected_microphone);
  out["selected_microphone_index"] = text(s.selected_microphone_index);
  out["clamshell_microphone"] = text(s.clamshell_microphone);
  out["clamshell_microphone_index"] = text(s.clamshell_microphone_index);
  out["selected_output_device"] = text(s.selected_output_device);
  out["translate_to_english"] = s.translate_to_english;
  out["selected_language"] = s.selected_language;
  out["overlay_position"] = name(s.overlay_position);
  out["debug_mode"] = s.debug_mode;
  out["log_level"] = name(s.log_level);
  out["custom_words"] = J(s.custom_words);
  out["workspace_custom_words"] = J(s.workspace_custom_words);
  out["adaptive_vocabulary_enabled"] = s.adaptive_vocabulary_enabled;
  out["adaptive_voice_profile_enabled"] = s.adaptive_voice_profile_enabled;
  out["model_unload_timeout"] = name(s.model_unload_timeout);
  out["word_correction_threshold"] = s.word_correction_threshold;
  out["recording_retention_period"] = name(s.recording_retention_period);
  out["save_audio_recordings"] = s.save_audio_recordings;
  out["paste_method"] = name(s.paste_method);
  out["clipboard_handling"] = name(s.clipboard_handling);
  out["auto_submit"] = s.auto_submit;
  out["auto_submit_key"] = name(s.auto_submit_key);
  out["post_process_enabled"] = s.post_process_enabled;
  out["llm_auto_mode"] = s.llm_auto_mode;
  out["post_process_provider_id"] = s.post_process_provider_id;
  out["post_process_providers"] = records(s.post_process_providers);
  out["post_process_api_keys"] = J(s.post_process_api_keys);
  out["post_process_models"] = J(s.post_process_models);
  out["post_process_prompts"] = records(s.post_process_prompts);
  out["post_process_selected_prompt_id"] = text(s.post_process_selected_prompt_id);
  out["mute_while_recording"] = s.mute_while_recording;
  out["append_trailing_space"] = s.append_trailing_space;
  out["app_language"] = s.app_language;
  out["experimental_enabled"] = s.experimental_enabled;
  out["keyboard_implementation"] = name(s.keyboard_implementation);
  out["show_tray_icon"] = s.show_tray_icon;
  out["paste_delay_ms"] = s.paste_delay_ms;
  out["typing_tool"] = name(s.typing_tool);
  out["external_script_path"] = text(s.external_script_path);
  out["post_process_actions"] = records(s.post_process_actions);
  out["saved_processing_models"] = records(s.saved_processing_models);
  out["adaptive_profile_applied"] = s.adaptive_profile_applied;
  out["adaptive_machine_profile"] = form.profile(s.adaptive_machine_profile);
  out["app_context_enabled"] = s.app_context_enabled;
  out["whisper_mode"] = s.whisper_mode;
  out["voice_snippets"] = records(s.voice_snippets);
  out["auto_learn_dictionary"] = s.auto_learn_dictionary;
  out["auto_pause_media"] = s.auto_pause_media;
  out["voice_to_code_enabled"] = s.voice_to_code_enabled;
  out["voice_to_code_model"] = s.voice_to_code_model;
  out["voice_to_code_onboarding_done"] = s.voice_to_code_onboarding_done;
}

}  // namespace quillora::settings
