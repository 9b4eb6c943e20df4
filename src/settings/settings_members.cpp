#include "settings/settings_members.h"

#include <iterator>

#include "settings/app_settings.h"

// The tables are specialisations of quillora::members_of; their records and descriptions
// are the settings' own.
namespace quillora {
using namespace settings;

template <>
const MemberTable& members_of<ShortcutBinding>() {
  using R = ShortcutBinding;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::name>("name", kRequired),
      member<&R::description>("description", kRequired),
      member<&R::default_binding>("default_binding", kRequired),
      member<&R::current_binding>("current_binding", kRequired),
  };
  static const MemberTable table("ShortcutBinding", members, true, shortcut_binding_type_info);
  return table;
}

template <>
const MemberTable& members_of<PostProcessProvider>() {
  using R = PostProcessProvider;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::label>("label", kRequired),
      member<&R::base_url>("base_url", kRequired),
      member<&R::allow_base_url_edit>("allow_base_url_edit", kDefaulted),
      member<&R::models_endpoint>("models_endpoint", kDefaulted),
      member<&R::supports_structured_output>("supports_structured_output", kDefaulted),
  };
  static const MemberTable table("PostProcessProvider", members, true, post_process_provider_type_info);
  return table;
}

template <>
const MemberTable& members_of<LLMPrompt>() {
  using R = LLMPrompt;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::name>("name", kRequired),
      member<&R::prompt>("prompt", kRequired),
  };
  static const MemberTable table("LLMPrompt", members, true, llm_prompt_type_info);
  return table;
}

template <>
const MemberTable& members_of<PostProcessAction>() {
  using R = PostProcessAction;
  static constexpr Member members[] = {
      member<&R::key>("key", kRequired),
      member<&R::name>("name", kRequired),
      member<&R::description>("description", kDefaulted),
      member<&R::prompt>("prompt", kRequired),
      member<&R::model>("model", kDefaulted),
      member<&R::provider_id>("provider_id", kDefaulted),
  };
  static const MemberTable table("PostProcessAction", members, true, post_process_action_type_info);
  return table;
}

template <>
const MemberTable& members_of<SavedProcessingModel>() {
  using R = SavedProcessingModel;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::provider_id>("provider_id", kRequired),
      member<&R::model_id>("model_id", kRequired),
      member<&R::label>("label", kRequired),
  };
  static const MemberTable table("SavedProcessingModel", members, true, saved_processing_model_type_info);
  return table;
}

template <>
const MemberTable& members_of<VoiceSnippet>() {
  using R = VoiceSnippet;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::trigger>("trigger", kRequired),
      member<&R::expansion>("expansion", kRequired),
  };
  static const MemberTable table("VoiceSnippet", members, true, voice_snippet_type_info);
  return table;
}

template <>
const MemberTable& members_of<MachineScoreDetails>() {
  using R = MachineScoreDetails;
  static constexpr Member members[] = {
      member<&R::ram_score>("ram_score", kDefaulted),
      member<&R::cpu_threads_score>("cpu_threads_score", kDefaulted),
      member<&R::cpu_family_score>("cpu_family_score", kDefaulted),
      member<&R::gpu_prebench_bonus>("gpu_prebench_bonus", kDefaulted),
      member<&R::npu_prebench_bonus>("npu_prebench_bonus", kDefaulted),
      member<&R::low_power_penalty>("low_power_penalty", kDefaulted),
      member<&R::power_penalty>("power_penalty", kDefaulted),
      member<&R::thermal_penalty>("thermal_penalty", kDefaulted),
      member<&R::final_score>("final_score", kDefaulted),
      member<&R::tier_reason>("tier_reason", kDefaulted),
  };
  static const MemberTable table("MachineScoreDetails", members, false, machine_score_details_type_info,
                                 "machine_score_details.");
  return table;
}

template <>
const MemberTable& members_of<AdaptiveMachineProfile>() {
  using R = AdaptiveMachineProfile;
  static constexpr Member members[] = {
      member<&R::profile_schema_version>("profile_schema_version", kDefaulted),
      member<&R::app_version>("app_version", kDefaulted),
      member<&R::backend_version>("backend_version", kDefaulted),
      member<&R::machine_score_details>("machine_score_details", kDefaulted),
      member<&R::machine_tier>("machine_tier", kRequired),
      member<&R::cpu_brand>("cpu_brand", kRequired),
      member<&R::logical_cores>("logical_cores", kRequired),
      member<&R::total_memory_gb>("total_memory_gb", kRequired),
      member<&R::low_power_cpu>("low_power_cpu", kRequired),
      member<&R::gpu_detected>("gpu_detected", kDefaulted),
      member<&R::gpu_kind>("gpu_kind", kDefaulted),
      member<&R::gpu_name>("gpu_name", kDefaulted),
      member<&R::npu_detected>("npu_detected", kDefaulted),
      member<&R::npu_kind>("npu_kind", kDefaulted),
      member<&R::npu_name>("npu_name", kDefaulted),
      member<&R::copilot_plus_detected>("copilot_plus_detected", kDefaulted),
      member<&R::on_battery>("on_battery", kDefaulted),
      member<&R::power_mode>("power_mode", kDefaulted),
      member<&R::thermal_degraded>("thermal_degraded", kDefaulted),
      member<&R::runtime_power_snapshot_at>("runtime_power_snapshot_at", kDefaulted),
      member<&R::recommended_model_id>("recommended_model_id", kRequired),
      member<&R::secondary_model_id>("secondary_model_id", Presence::null_when_absent),
      member<&R::active_runtime_model_id>("active_runtime_model_id", kDefaulted),
  };
  static const MemberTable table("AdaptiveMachineProfile", members, false, adaptive_machine_profile_type_info);
  return table;
}

template <>
const MemberTable& members_of<AppSettings>() {
  using R = AppSettings;
  static constexpr Member members[] = {
      member<&R::settings_version>("settings_version", kDefaulted,
                                   "Schema version used to drive forward migrations.\n"
                                   "Never set this manually — it is managed by `migrate_settings`."),
      member<&R::bindings>("bindings", kRequired),
      member<&R::push_to_talk>("push_to_talk", kRequired),
      member<&R::audio_feedback>("audio_feedback", kRequired),
      member<&R::audio_feedback_volume>("audio_feedback_volume", kDefaulted),
      member<&R::sound_theme>("sound_theme", kDefaulted),
      member<&R::start_hidden>("start_hidden", kDefaulted),
      member<&R::autostart_enabled>("autostart_enabled", kDefaulted),
      member<&R::update_checks_enabled>("update_checks_enabled", kDefaulted),
      member<&R::selected_model>("selected_model", kDefaulted),
      member<&R::transcription_engine_mode>("transcription_engine_mode", kDefaulted),
      member<&R::cloud_transcription_provider_id>("cloud_transcription_provider_id", kDefaulted),
      member<&R::groq_transcription_model>("groq_transcription_model", kDefaulted),
      member<&R::cloud_transcription_api_keys>("cloud_transcription_api_keys", kDefaulted),
      member<&R::always_on_microphone>("always_on_microphone", kDefaulted),
      member<&R::wake_word_enabled>("wake_word_enabled", kDefaulted,
                                    "When true, Quillora listens for the wake word \"dictate\" in the\n"
                                    "background and starts a hands-free recording session automatically.\n"
                                    "Requires the microphone stream to be open (AlwaysOn mode recommended)."),
      member<&R::speaking_rate_pauses>("speaking_rate_pauses", kDefaulted,
                                       "Sliding window of the last observed inter-word pause durations (ms).\n"
                                       "Accumulated across all recording modes to calibrate the adaptive\n"
                                       "silence threshold for wake-word auto-stop."),
      member<&R::recording_mode>("recording_mode", kDefaulted,
                                 "Canonical recording mode — supersedes the `push_to_talk` and\n"
                                 "`always_on_microphone` boolean pair. Populated from those booleans\n"
                                 "on first load via settings migration (T11). New code should read this\n"
                                 "field; old code continues to use the booleans until migration is done."),
      member<&R::selected_microphone>("selected_microphone", kDefaulted),
      member<&R::selected_microphone_index>("selected_microphone_index", kDefaulted),
      member<&R::clamshell_microphone>("clamshell_microphone", kDefaulted),
      member<&R::clamshell_microphone_index>("clamshell_microphone_index", kDefaulted),
      member<&R::selected_output_device>("selected_output_device", kDefaulted),
      member<&R::translate_to_english>("translate_to_english", kDefaulted),
      member<&R::selected_language>("selected_language", kDefaulted),
      member<&R::overlay_position>("overlay_position", kDefaulted),
      member<&R::debug_mode>("debug_mode", kDefaulted),
      member<&R::log_level>("log_level", kDefaulted),
      member<&R::custom_words>("custom_words", kDefaulted),
      member<&R::workspace_custom_words>("workspace_custom_words", kDefaulted),
      member<&R::adaptive_vocabulary_enabled>("adaptive_vocabulary_enabled", kDefaulted),
      member<&R::adaptive_voice_profile_enabled>("adaptive_voice_profile_enabled", kDefaulted),
      member<&R::model_unload_timeout>("model_unload_timeout", kDefaulted),
      member<&R::word_correction_threshold>("word_correction_threshold", kDefaulted),
      member<&R::recording_retention_period>("recording_retention_period", kDefaulted),
      member<&R::save_audio_recordings>("save_audio_recordings", kDefaulted,
                                        "When false, audio is never written to disk — only the transcription "
                                        "text is saved.\n"
                                        "Saves significant disk space (WAV at 16 kHz 16-bit ≈ 32 KB/s)."),
      member<&R::paste_method>("paste_method", kDefaulted),
      member<&R::clipboard_handling>("clipboard_handling", kDefaulted),
      member<&R::auto_submit>("auto_submit", kDefaulted),
      member<&R::auto_submit_key>("auto_submit_key", kDefaulted),
      member<&R::post_process_enabled>("post_process_enabled", kDefaulted),
      member<&R::llm_auto_mode>("llm_auto_mode", kDefaulted,
                                "When true, LLM post-processing fires automatically whenever the\n"
                                "session glossary signals a code context (≥ 3 extracted identifiers)."),
      member<&R::post_process_provider_id>("post_process_provider_id", kDefaulted),
      member<&R::post_process_providers>("post_process_providers", kDefaulted),
      member<&R::post_process_api_keys>("post_process_api_keys", kDefaulted),
      member<&R::post_process_models>("post_process_models", kDefaulted),
      member<&R::post_process_prompts>("post_process_prompts", kDefaulted),
      member<&R::post_process_selected_prompt_id>("post_process_selected_prompt_id", kDefaulted),
      member<&R::mute_while_recording>("mute_while_recording", kDefaulted),
      member<&R::append_trailing_space>("append_trailing_space", kDefaulted),
      member<&R::app_language>("app_language", kDefaulted),
      member<&R::experimental_enabled>("experimental_enabled", kDefaulted),
      member<&R::keyboard_implementation>("keyboard_implementation", kDefaulted),
      member<&R::show_tray_icon>("show_tray_icon", kDefaulted),
      member<&R::paste_delay_ms>("paste_delay_ms", kDefaulted),
      member<&R::typing_tool>("typing_tool", kDefaulted),
      member<&R::external_script_path>("external_script_path", Presence::null_when_absent),
      member<&R::post_process_actions>("post_process_actions", kDefaulted),
      member<&R::saved_processing_models>("saved_processing_models", kDefaulted),
      member<&R::adaptive_profile_applied>("adaptive_profile_applied", kDefaulted),
      member<&R::adaptive_machine_profile>("adaptive_machine_profile", kDefaulted),
      member<&R::app_context_enabled>("app_context_enabled", kDefaulted,
                                      "Whether the automatic app-context feature is enabled globally."),
      member<&R::whisper_mode>("whisper_mode", kDefaulted, "Boost microphone gain for whisper / low-volume recording."),
      member<&R::voice_snippets>("voice_snippets", kDefaulted, "Voice snippets: short trigger phrases → long expansions."),
      member<&R::auto_learn_dictionary>("auto_learn_dictionary", kDefaulted,
                                        "Automatically learn word corrections from clipboard changes after paste."),
      member<&R::auto_pause_media>("auto_pause_media", kDefaulted,
                                   "Automatically pause media players (Spotify, etc.) during recording."),
      member<&R::voice_to_code_enabled>("voice_to_code_enabled", kDefaulted,
                                        "When true, dictation in code editors is sent to a local LLM (Ollama)\n"
                                        "and the result is pasted as formatted code instead of raw text."),
      member<&R::voice_to_code_model>("voice_to_code_model", kDefaulted,
                                      "Model name to use for Voice-to-Code (e.g. \"devstral\", \"ministral-3:8b\").\n"
                                      "Applies to the \"ollama\" provider."),
      member<&R::voice_to_code_onboarding_done>("voice_to_code_onboarding_done", kDefaulted,
                                                "Set to true after the Voice-to-Code discovery prompt has been shown\n"
                                                "once, so it never appears again."),
  };
  static_assert(std::size(members) == kAppSettingsFieldCount);
  static const MemberTable table("AppSettings", members, false, app_settings_type_info);
  return table;
}

}  // namespace quillora
