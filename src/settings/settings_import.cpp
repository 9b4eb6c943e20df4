#include "settings/settings_import.h"

#include "settings/enum_text.h"
#include "settings/machine_profile_text.h"

namespace quillora::settings {

namespace {

template <typename T>
TextStatus assign(T& target, TextResult<T> read) {
  if (!read) return tl::unexpected(read.error());
  target = std::move(*read);
  return {};
}

TextResult<ShortcutBinding> read_binding(JsonTextReader& r) {
  ShortcutBinding out;
  std::string* fields[] = {&out.id, &out.name, &out.description, &out.default_binding, &out.current_binding};
  auto status = r.read_record(shortcut_binding_shape(), [&](size_t i) { return assign(*fields[i], r.read_string()); });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<PostProcessProvider> read_provider(JsonTextReader& r) {
  PostProcessProvider out;
  auto status = r.read_record(post_process_provider_shape(), [&](size_t i) -> TextStatus {
    switch (i) {
      case 0: return assign(out.id, r.read_string());
      case 1: return assign(out.label, r.read_string());
      case 2: return assign(out.base_url, r.read_string());
      case 3: return assign(out.allow_base_url_edit, r.read_bool());
      case 4: return assign(out.models_endpoint, r.read_optional_string());
      default: return assign(out.supports_structured_output, r.read_bool());
    }
  });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<LLMPrompt> read_prompt(JsonTextReader& r) {
  LLMPrompt out;
  std::string* fields[] = {&out.id, &out.name, &out.prompt};
  auto status = r.read_record(llm_prompt_shape(), [&](size_t i) { return assign(*fields[i], r.read_string()); });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<PostProcessAction> read_action(JsonTextReader& r) {
  PostProcessAction out;
  auto status = r.read_record(post_process_action_shape(), [&](size_t i) -> TextStatus {
    switch (i) {
      case 0: {
        auto key = r.read_unsigned(255, "u8");
        if (!key) return tl::unexpected(key.error());
        out.key = static_cast<uint8_t>(*key);
        return {};
      }
      case 1: return assign(out.name, r.read_string());
      case 2: return assign(out.description, r.read_optional_string());
      case 3: return assign(out.prompt, r.read_string());
      case 4: return assign(out.model, r.read_optional_string());
      default: return assign(out.provider_id, r.read_optional_string());
    }
  });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<SavedProcessingModel> read_saved_model(JsonTextReader& r) {
  SavedProcessingModel out;
  std::string* fields[] = {&out.id, &out.provider_id, &out.model_id, &out.label};
  auto status =
      r.read_record(saved_processing_model_shape(), [&](size_t i) { return assign(*fields[i], r.read_string()); });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<VoiceSnippet> read_snippet(JsonTextReader& r) {
  VoiceSnippet out;
  std::string* fields[] = {&out.id, &out.trigger, &out.expansion};
  auto status = r.read_record(voice_snippet_shape(), [&](size_t i) { return assign(*fields[i], r.read_string()); });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<std::vector<std::string>> read_strings(JsonTextReader& r) {
  return r.read_list<std::string>([&] { return r.read_string(); });
}

TextStatus read_field(JsonTextReader& r, AppSettings& s, size_t field) {
  switch (field) {
    case 0: {
      auto n = r.read_unsigned(UINT32_MAX, "u32");
      if (!n) return tl::unexpected(n.error());
      s.settings_version = static_cast<uint32_t>(*n);
      return {};
    }
    case 1: return assign(s.bindings, deserialize_shortcut_bindings(r));
    case 2: return assign(s.push_to_talk, r.read_bool());
    case 3: return assign(s.audio_feedback, r.read_bool());
    case 4: return assign(s.audio_feedback_volume, r.read_f32());
    case 5: return assign(s.sound_theme, read_enum<SoundTheme>(r));
    case 6: return assign(s.start_hidden, r.read_bool());
    case 7: return assign(s.autostart_enabled, r.read_bool());
    case 8: return assign(s.update_checks_enabled, r.read_bool());
    case 9: return assign(s.selected_model, r.read_string());
    case 10: return assign(s.transcription_engine_mode, read_enum<TranscriptionEngineMode>(r));
    case 11: return assign(s.cloud_transcription_provider_id, r.read_string());
    case 12: return assign(s.groq_transcription_model, r.read_string());
    case 13: return assign(s.cloud_transcription_api_keys, r.read_string_map());
    case 14: return assign(s.always_on_microphone, r.read_bool());
    case 15: return assign(s.wake_word_enabled, r.read_bool());
    case 16:
      return assign(s.speaking_rate_pauses, r.read_list<uint64_t>([&] { return r.read_unsigned(UINT64_MAX, "u64"); }));
    case 17: return assign(s.recording_mode, read_enum<RecordingMode>(r));
    case 18: return assign(s.selected_microphone, r.read_optional_string());
    case 19: return assign(s.selected_microphone_index, r.read_optional_string());
    case 20: return assign(s.clamshell_microphone, r.read_optional_string());
    case 21: return assign(s.clamshell_microphone_index, r.read_optional_string());
    case 22: return assign(s.selected_output_device, r.read_optional_string());
    case 23: return assign(s.translate_to_english, r.read_bool());
    case 24: return assign(s.selected_language, r.read_string());
    case 25: return assign(s.overlay_position, read_enum<OverlayPosition>(r));
    case 26: return assign(s.debug_mode, r.read_bool());
    case 27: return assign(s.log_level, read_log_level(r));
    case 28: return assign(s.custom_words, read_strings(r));
    case 29: return assign(s.workspace_custom_words, read_strings(r));
    case 30: return assign(s.adaptive_vocabulary_enabled, r.read_bool());
    case 31: return assign(s.adaptive_voice_profile_enabled, r.read_bool());
    case 32: return assign(s.model_unload_timeout, read_enum<ModelUnloadTimeout>(r));
    case 33: return assign(s.word_correction_threshold, r.read_f64());
    case 34: return assign(s.recording_retention_period, read_enum<RecordingRetentionPeriod>(r));
    case 35: return assign(s.save_audio_recordings, r.read_bool());
    case 36: return assign(s.paste_method, read_enum<PasteMethod>(r));
    case 37: return assign(s.clipboard_handling, read_enum<ClipboardHandling>(r));
    case 38: return assign(s.auto_submit, r.read_bool());
    case 39: return assign(s.auto_submit_key, read_enum<AutoSubmitKey>(r));
    case 40: return assign(s.post_process_enabled, r.read_bool());
    case 41: return assign(s.llm_auto_mode, r.read_bool());
    case 42: return assign(s.post_process_provider_id, r.read_string());
    case 43: return assign(s.post_process_providers, r.read_list<PostProcessProvider>([&] { return read_provider(r); }));
    case 44: return assign(s.post_process_api_keys, r.read_string_map());
    case 45: return assign(s.post_process_models, r.read_string_map());
    case 46: return assign(s.post_process_prompts, r.read_list<LLMPrompt>([&] { return read_prompt(r); }));
    case 47: return assign(s.post_process_selected_prompt_id, r.read_optional_string());
    case 48: return assign(s.mute_while_recording, r.read_bool());
    case 49: return assign(s.append_trailing_space, r.read_bool());
    case 50: return assign(s.app_language, r.read_string());
    case 51: return assign(s.experimental_enabled, r.read_bool());
    case 52: return assign(s.keyboard_implementation, read_enum<KeyboardImplementation>(r));
    case 53: return assign(s.show_tray_icon, r.read_bool());
    case 54: return assign(s.paste_delay_ms, r.read_unsigned(UINT64_MAX, "u64"));
    case 55: return assign(s.typing_tool, read_enum<TypingTool>(r));
    case 56: return assign(s.external_script_path, r.read_optional_string());
    case 57: return assign(s.post_process_actions, r.read_list<PostProcessAction>([&] { return read_action(r); }));
    case 58:
      return assign(s.saved_processing_models,
                    r.read_list<SavedProcessingModel>([&] { return read_saved_model(r); }));
    case 59: return assign(s.adaptive_profile_applied, r.read_bool());
    case 60: return assign(s.adaptive_machine_profile, deserialize_adaptive_machine_profile(r));
    case 61: return assign(s.app_context_enabled, r.read_bool());
    case 62: return assign(s.whisper_mode, r.read_bool());
    case 63: return assign(s.voice_snippets, r.read_list<VoiceSnippet>([&] { return read_snippet(r); }));
    case 64: return assign(s.auto_learn_dictionary, r.read_bool());
    case 65: return assign(s.auto_pause_media, r.read_bool());
    case 66: return assign(s.voice_to_code_enabled, r.read_bool());
    case 67: return assign(s.voice_to_code_model, r.read_string());
    case 68: return assign(s.voice_to_code_onboarding_done, r.read_bool());
    default: return r.skip_value();
  }
}

}  // namespace

TextResult<std::map<std::string, ShortcutBinding>> deserialize_shortcut_bindings(JsonTextReader& reader) {
  return reader.read_map<ShortcutBinding>([&] { return read_binding(reader); });
}

Result<AppSettings> deserialize_app_settings(std::string_view text) {
  JsonTextReader reader(text);
  AppSettings settings;  // every member starts at its value for an absent member
  auto status = reader.read_record(app_settings_shape(), [&](size_t field) { return read_field(reader, settings, field); });
  if (status) status = reader.end();
  if (!status) return tl::unexpected(reader.to_error(status.error()));
  return settings;
}

}  // namespace quillora::settings
