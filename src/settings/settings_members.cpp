/*
 * Describes the settings records as tables of members, from which generic code reads and writes
 * them, so no record needs a reader or writer of its own here. Each specialisation of members_of
 * builds its table on the first call and hands out the same one afterwards. A row ties a field to
 * its key and says whether the key may be absent; row order is the order of the written document
 * and, for records that can be read from arrays, the meaning of each position. The export starts
 * from the AppSettings table.
 */
#include "settings/settings_members.h"

#include <iterator>

#include "settings/app_settings.h"

// The tables are specialisations of quillora::members_of; their records and descriptions
// are the settings' own.
namespace quillora {
using namespace settings;

// A function-local static is built on first use and only once, even with several threads calling,
// so a caller elsewhere cannot meet a table that is not yet constructed. The returned reference
// stays valid until the program ends.
template <>
const MemberTable& members_of<ShortcutBinding>() {
  using R = ShortcutBinding;
  // The rows name only the field; the record type comes from the alias `R` above, which therefore
  // has to stay even though nothing else in the function mentions it.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(name, kRequired),
      QUILLORA_MEMBER(description, kRequired),
      QUILLORA_MEMBER(default_binding, kRequired),
      QUILLORA_MEMBER(current_binding, kRequired),
  };
  // With Positional::read an array is accepted too, its values taken in row order. All five fields
  // are strings, so swapping two rows would raise no type error: the value meant for
  // `default_binding` would quietly land in `current_binding`.
  static const MemberTable table("ShortcutBinding", members, Positional::read, shortcut_binding_type_info);
  return table;
}

template <>
const MemberTable& members_of<PostProcessProvider>() {
  using R = PostProcessProvider;
  // The three required rows come first and the rest may be left out. An object with just `id`,
  // `label` and `base_url` gives a provider whose base URL is not editable, with no models
  // endpoint and no structured output, as the struct's initialisers have it.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(label, kRequired),
      QUILLORA_MEMBER(base_url, kRequired),
      QUILLORA_MEMBER(allow_base_url_edit, kDefaulted),
      QUILLORA_MEMBER(models_endpoint, kDefaulted),
      QUILLORA_MEMBER(supports_structured_output, kDefaulted),
  };
  static const MemberTable table("PostProcessProvider", members, Positional::read, post_process_provider_type_info);
  return table;
}

template <>
const MemberTable& members_of<LLMPrompt>() {
  using R = LLMPrompt;
  // The keys are the field names themselves, so renaming a field in the struct also renames its
  // key and stops stored prompts from being read under the old one.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(name, kRequired),
      QUILLORA_MEMBER(prompt, kRequired),
  };
  static const MemberTable table("LLMPrompt", members, Positional::read, llm_prompt_type_info);
  return table;
}

template <>
const MemberTable& members_of<PostProcessAction>() {
  using R = PostProcessAction;
  // The optional `description` stands before the required `prompt`, so an array must still fill
  // its place: in [1, "a", null, "p", null, null] the prompt is the fourth value. Moving the
  // optional rows to the end, as in the provider table, would change what such arrays mean.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(key, kRequired),
      QUILLORA_MEMBER(name, kRequired),
      QUILLORA_MEMBER(description, kDefaulted),
      QUILLORA_MEMBER(prompt, kRequired),
      QUILLORA_MEMBER(model, kDefaulted),
      QUILLORA_MEMBER(provider_id, kDefaulted),
  };
  static const MemberTable table("PostProcessAction", members, Positional::read, post_process_action_type_info);
  return table;
}

template <>
const MemberTable& members_of<SavedProcessingModel>() {
  using R = SavedProcessingModel;
  // `id` names the saved record itself and is separate from `model_id`. All four are strings, so
  // in the array form only the row order tells them apart.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(provider_id, kRequired),
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(label, kRequired),
  };
  static const MemberTable table("SavedProcessingModel", members, Positional::read, saved_processing_model_type_info);
  return table;
}

template <>
const MemberTable& members_of<VoiceSnippet>() {
  using R = VoiceSnippet;
  // Exchanging `trigger` and `expansion` would go unnoticed when reading arrays, since both are
  // strings, and would turn each snippet around.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(trigger, kRequired),
      QUILLORA_MEMBER(expansion, kRequired),
  };
  static const MemberTable table("VoiceSnippet", members, Positional::read, voice_snippet_type_info);
  return table;
}

template <>
const MemberTable& members_of<MachineScoreDetails>() {
  using R = MachineScoreDetails;
  // No row is required, so an empty object is still a readable set of score details, and a new
  // score can be added as a defaulted row without making stored profiles unreadable.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(ram_score, kDefaulted),
      QUILLORA_MEMBER(cpu_threads_score, kDefaulted),
      QUILLORA_MEMBER(cpu_family_score, kDefaulted),
      QUILLORA_MEMBER(gpu_prebench_bonus, kDefaulted),
      QUILLORA_MEMBER(npu_prebench_bonus, kDefaulted),
      QUILLORA_MEMBER(low_power_penalty, kDefaulted),
      QUILLORA_MEMBER(power_penalty, kDefaulted),
      QUILLORA_MEMBER(thermal_penalty, kDefaulted),
      QUILLORA_MEMBER(final_score, kDefaulted),
      QUILLORA_MEMBER(tier_reason, kDefaulted),
  };
  // Positional::no leaves the object as the one accepted form, so row order here affects only the
  // written order. The last argument repeats the key under which AdaptiveMachineProfile holds this
  // record, followed by a dot; renaming that member does not change this text.
  static const MemberTable table("MachineScoreDetails", members, Positional::no, machine_score_details_type_info,
                                 "machine_score_details.");
  return table;
}

template <>
const MemberTable& members_of<AdaptiveMachineProfile>() {
  using R = AdaptiveMachineProfile;
  // The version rows are defaulted, so a profile without them still reads, whereas one lacking the
  // tier, the basic CPU and memory facts or the recommended model does not. `secondary_model_id`
  // has a presence of its own, shared only with `external_script_path` in AppSettings; a change to
  // how that presence is handled touches both.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(profile_schema_version, kDefaulted),
      QUILLORA_MEMBER(app_version, kDefaulted),
      QUILLORA_MEMBER(backend_version, kDefaulted),
      QUILLORA_MEMBER(machine_score_details, kDefaulted),
      QUILLORA_MEMBER(machine_tier, kRequired),
      QUILLORA_MEMBER(cpu_brand, kRequired),
      QUILLORA_MEMBER(logical_cores, kRequired),
      QUILLORA_MEMBER(total_memory_gb, kRequired),
      QUILLORA_MEMBER(low_power_cpu, kRequired),
      QUILLORA_MEMBER(gpu_detected, kDefaulted),
      QUILLORA_MEMBER(gpu_kind, kDefaulted),
      QUILLORA_MEMBER(gpu_name, kDefaulted),
      QUILLORA_MEMBER(npu_detected, kDefaulted),
      QUILLORA_MEMBER(npu_kind, kDefaulted),
      QUILLORA_MEMBER(npu_name, kDefaulted),
      QUILLORA_MEMBER(copilot_plus_detected, kDefaulted),
      QUILLORA_MEMBER(on_battery, kDefaulted),
      QUILLORA_MEMBER(power_mode, kDefaulted),
      QUILLORA_MEMBER(thermal_degraded, kDefaulted),
      QUILLORA_MEMBER(runtime_power_snapshot_at, kDefaulted),
      QUILLORA_MEMBER(recommended_model_id, kRequired),
      QUILLORA_MEMBER(secondary_model_id, Presence::null_when_absent),
      QUILLORA_MEMBER(active_runtime_model_id, kDefaulted),
  };
  // The whole profile is a defaulted member of AppSettings, so its required rows matter only once
  // a profile is present.
  static const MemberTable table("AdaptiveMachineProfile", members, Positional::no, adaptive_machine_profile_type_info);
  return table;
}

template <>
const MemberTable& members_of<AppSettings>() {
  using R = AppSettings;
  // Only `bindings`, `push_to_talk` and `audio_feedback` are required: a text with those three
  // reads as full settings, an empty object does not. A new setting should be kDefaulted, or
  // records saved before it existed would be refused. The quoted texts are data held by the table,
  // line breaks included, not comments on the code. The API key rows carry no mark of secrecy;
  // settings_for_export empties those values in the record before it is written.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(settings_version, kDefaulted,
                      "Schema version used to drive forward migrations.\n"
                      "Never set this manually — it is managed by `migrate_settings`."),
      QUILLORA_MEMBER(bindings, kRequired),
      QUILLORA_MEMBER(push_to_talk, kRequired),
      QUILLORA_MEMBER(audio_feedback, kRequired),
      QUILLORA_MEMBER(audio_feedback_volume, kDefaulted),
      QUILLORA_MEMBER(sound_theme, kDefaulted),
      QUILLORA_MEMBER(start_hidden, kDefaulted),
      QUILLORA_MEMBER(autostart_enabled, kDefaulted),
      QUILLORA_MEMBER(update_checks_enabled, kDefaulted),
      QUILLORA_MEMBER(selected_model, kDefaulted),
      QUILLORA_MEMBER(transcription_engine_mode, kDefaulted),
      QUILLORA_MEMBER(cloud_transcription_provider_id, kDefaulted),
      QUILLORA_MEMBER(groq_transcription_model, kDefaulted),
      QUILLORA_MEMBER(cloud_transcription_api_keys, kDefaulted),
      QUILLORA_MEMBER(always_on_microphone, kDefaulted),
      QUILLORA_MEMBER(wake_word_enabled, kDefaulted,
                      "When true, Quillora listens for the wake word \"dictate\" in the\n"
                      "background and starts a hands-free recording session automatically.\n"
                      "Requires the microphone stream to be open (AlwaysOn mode recommended)."),
      QUILLORA_MEMBER(speaking_rate_pauses, kDefaulted,
                      "Sliding window of the last observed inter-word pause durations (ms).\n"
                      "Accumulated across all recording modes to calibrate the adaptive\n"
                      "silence threshold for wake-word auto-stop."),
      QUILLORA_MEMBER(recording_mode, kDefaulted,
                      "Canonical recording mode — supersedes the `push_to_talk` and\n"
                      "`always_on_microphone` boolean pair. Populated from those booleans\n"
                      "on first load via settings migration (T11). New code should read this\n"
                      "field; old code continues to use the booleans until migration is done."),
      QUILLORA_MEMBER(selected_microphone, kDefaulted),
      QUILLORA_MEMBER(selected_microphone_index, kDefaulted),
      QUILLORA_MEMBER(clamshell_microphone, kDefaulted),
      QUILLORA_MEMBER(clamshell_microphone_index, kDefaulted),
      QUILLORA_MEMBER(selected_output_device, kDefaulted),
      QUILLORA_MEMBER(translate_to_english, kDefaulted),
      QUILLORA_MEMBER(selected_language, kDefaulted),
      QUILLORA_MEMBER(overlay_position, kDefaulted),
      QUILLORA_MEMBER(debug_mode, kDefaulted),
      QUILLORA_MEMBER(log_level, kDefaulted),
      QUILLORA_MEMBER(custom_words, kDefaulted),
      QUILLORA_MEMBER(workspace_custom_words, kDefaulted),
      QUILLORA_MEMBER(adaptive_vocabulary_enabled, kDefaulted),
      QUILLORA_MEMBER(adaptive_voice_profile_enabled, kDefaulted),
      QUILLORA_MEMBER(model_unload_timeout, kDefaulted),
      QUILLORA_MEMBER(word_correction_threshold, kDefaulted),
      QUILLORA_MEMBER(recording_retention_period, kDefaulted),
      QUILLORA_MEMBER(save_audio_recordings, kDefaulted,
                      "When false, audio is never written to disk — only the transcription "
                      "text is saved.\n"
                      "Saves significant disk space (WAV at 16 kHz 16-bit ≈ 32 KB/s)."),
      QUILLORA_MEMBER(paste_method, kDefaulted),
      QUILLORA_MEMBER(clipboard_handling, kDefaulted),
      QUILLORA_MEMBER(auto_submit, kDefaulted),
      QUILLORA_MEMBER(auto_submit_key, kDefaulted),
      QUILLORA_MEMBER(post_process_enabled, kDefaulted),
      QUILLORA_MEMBER(llm_auto_mode, kDefaulted,
                      "When true, LLM post-processing fires automatically whenever the\n"
                      "session glossary signals a code context (≥ 3 extracted identifiers)."),
      QUILLORA_MEMBER(post_process_provider_id, kDefaulted),
      QUILLORA_MEMBER(post_process_providers, kDefaulted),
      QUILLORA_MEMBER(post_process_api_keys, kDefaulted),
      QUILLORA_MEMBER(post_process_models, kDefaulted),
      QUILLORA_MEMBER(post_process_prompts, kDefaulted),
      QUILLORA_MEMBER(post_process_selected_prompt_id, kDefaulted),
      QUILLORA_MEMBER(mute_while_recording, kDefaulted),
      QUILLORA_MEMBER(append_trailing_space, kDefaulted),
      QUILLORA_MEMBER(app_language, kDefaulted),
      QUILLORA_MEMBER(experimental_enabled, kDefaulted),
      QUILLORA_MEMBER(keyboard_implementation, kDefaulted),
      QUILLORA_MEMBER(show_tray_icon, kDefaulted),
      QUILLORA_MEMBER(paste_delay_ms, kDefaulted),
      QUILLORA_MEMBER(typing_tool, kDefaulted),
      QUILLORA_MEMBER(external_script_path, Presence::null_when_absent),
      QUILLORA_MEMBER(post_process_actions, kDefaulted),
      QUILLORA_MEMBER(saved_processing_models, kDefaulted),
      QUILLORA_MEMBER(adaptive_profile_applied, kDefaulted),
      QUILLORA_MEMBER(adaptive_machine_profile, kDefaulted),
      QUILLORA_MEMBER(app_context_enabled, kDefaulted,
                      "Whether the automatic app-context feature is enabled globally."),
      QUILLORA_MEMBER(whisper_mode, kDefaulted, "Boost microphone gain for whisper / low-volume recording."),
      QUILLORA_MEMBER(voice_snippets, kDefaulted, "Voice snippets: short trigger phrases → long expansions."),
      QUILLORA_MEMBER(auto_learn_dictionary, kDefaulted,
                      "Automatically learn word corrections from clipboard changes after paste."),
      QUILLORA_MEMBER(auto_pause_media, kDefaulted,
                      "Automatically pause media players (Spotify, etc.) during recording."),
      QUILLORA_MEMBER(voice_to_code_enabled, kDefaulted,
                      "When true, dictation in code editors is sent to a local LLM (Ollama)\n"
                      "and the result is pasted as formatted code instead of raw text."),
      QUILLORA_MEMBER(voice_to_code_model, kDefaulted,
                      "Model name to use for Voice-to-Code (e.g. \"devstral\", \"ministral-3:8b\").\n"
                      "Applies to the \"ollama\" provider."),
      QUILLORA_MEMBER(voice_to_code_onboarding_done, kDefaulted,
                      "Set to true after the Voice-to-Code discovery prompt has been shown\n"
                      "once, so it never appears again."),
  };
  // Stops the build when the number of rows and the declared field count differ, for instance when
  // the count is raised for a new field that has no row yet. Only the number is compared, so a
  // field listed twice in place of another would pass.
  static_assert(std::size(members) == kAppSettingsFieldCount);
  static const MemberTable table("AppSettings", members, Positional::no, app_settings_type_info);
  return table;
}

}  // namespace quillora
