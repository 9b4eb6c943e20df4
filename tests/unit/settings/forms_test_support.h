/*
 * Supplies values that are hard on a writer or parser of the settings. rich_record() starts from
 * build_default_settings(), overwrites or extends its members and embeds the result of
 * sample_profile(). Many values are awkward in text form: quotes, control characters, non-ASCII
 * letters and numbers at the end of their range. The functions are inline so that several test
 * sources can include the header without duplicate definitions.
 */
#pragma once

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "settings/app_settings.h"
#include "settings/defaults.h"

// Shared by the tests of the settings' text forms: fixture files and a record in which
// every member differs from its default value.
namespace quillora::settings::forms_test {

// Returns an empty string when the file can't be opened, so a caller that needs the content has to
// check for that.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLORA_FIXTURE_DIR) + "/settings/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline AdaptiveMachineProfile sample_profile() {
  AdaptiveMachineProfile p;
  p.profile_schema_version = 4;
  p.app_version = "1.2.3";
  p.backend_version = "ort-1.31";
  // Filled by position, so the values follow the declaration order of the struct's members.
  // Fractions such as 0.1f and -0.3f have no exact binary form and show how a writer rounds
  // floats.
  p.machine_score_details = {2, 3, 1, 0.5f, 0.1f, -0.3f, -1.5f, -0.7f, 3.1f, "ram=2 cpu=3 family=1"};
  p.machine_tier = MachineTier::Medium;
  // The quotes and the tab have to be escaped in JSON.
  p.cpu_brand = "Example CPU \"Turbo\"\t9000";
  p.logical_cores = 16;
  p.total_memory_gb = 65535;
  p.low_power_cpu = true;
  p.gpu_detected = true;
  p.gpu_kind = GpuKind::Dedicated;
  p.gpu_name = "GPU é";
  p.npu_detected = false;
  p.npu_kind = NpuKind::None;
  p.copilot_plus_detected = false;
  p.on_battery = false;
  p.power_mode = PowerMode::Saver;
  p.thermal_degraded = true;
  // 18446744073709551615 lies far above 2^53, so a parser that goes through double would change
  // it.
  p.runtime_power_snapshot_at = std::numeric_limits<uint64_t>::max();
  p.recommended_model_id = "parakeet-tdt-0.6b-v3";
  p.secondary_model_id = std::nullopt;
  p.active_runtime_model_id = "parakeet-tdt-0.6b-v3";
  return p;
}

inline AppSettings rich_record() {
  AppSettings s = build_default_settings();
  s.settings_version = 7;
  // The map key "x" and the entry's own id "y" differ, so a form that derives one from the other
  // loses a value.
  s.bindings["x"] = {"y", "Name \u2194", "Desc\nline", "ctrl+a", "ctrl+b"};
  s.push_to_talk = false;
  s.audio_feedback = true;
  s.audio_feedback_volume = 0.7f;
  s.sound_theme = SoundTheme::Custom;
  s.start_hidden = true;
  s.autostart_enabled = true;
  s.update_checks_enabled = false;
  s.selected_model = "model/é";
  s.transcription_engine_mode = TranscriptionEngineMode::Local;
  s.cloud_transcription_provider_id = "other";
  s.groq_transcription_model = "m";
  s.cloud_transcription_api_keys = {{"groq", ""}, {"other", ""}};
  s.always_on_microphone = true;
  s.wake_word_enabled = true;
  s.speaking_rate_pauses = {0, 250, std::numeric_limits<uint64_t>::max()};
  s.recording_mode = RecordingMode::AlwaysOn;
  s.selected_microphone = "Mic \"1\"";
  s.selected_microphone_index = "hw:1,0";
  s.clamshell_microphone = "";
  s.clamshell_microphone_index = "2";
  s.selected_output_device = "Speakers\\Out";
  s.translate_to_english = true;
  s.selected_language = "fr";
  s.overlay_position = OverlayPosition::Top;
  s.debug_mode = true;
  s.log_level = LogLevel::Trace;
  // JSON allows no raw control characters inside a string, so 0x01 has to be written as an escape,
  // like the tab.
  s.custom_words = {"Quillora", "tab\there", "\x01"};
  s.workspace_custom_words = {"w"};
  s.adaptive_vocabulary_enabled = true;
  s.adaptive_voice_profile_enabled = true;
  s.model_unload_timeout = ModelUnloadTimeout::Sec5;
  // In double arithmetic this is 0.30000000000000004, not 0.3, so printing too few digits changes
  // the value on the way back.
  s.word_correction_threshold = 0.1 + 0.2;
  s.recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  s.save_audio_recordings = true;
  s.paste_method = PasteMethod::ExternalScript;
  s.clipboard_handling = ClipboardHandling::CopyToClipboard;
  s.auto_submit = true;
  s.auto_submit_key = AutoSubmitKey::CmdEnter;
  s.post_process_enabled = true;
  s.llm_auto_mode = true;
  s.post_process_provider_id = "custom";
  // push_back here and operator[] below add to the built-in entries, while a plain assignment, as
  // for the custom words, replaces the whole list.
  s.post_process_providers.push_back({"custom", "Custom", "http://127.0.0.1:1/v1", true, "/models", true});
  s.post_process_api_keys["custom"] = "";
  s.post_process_models["custom"] = "qwen";
  s.post_process_prompts.push_back({"p3", "Third", "Prompt /\u00e9"});
  s.post_process_selected_prompt_id = "p3";
  s.mute_while_recording = true;
  s.append_trailing_space = true;
  s.app_language = "de";
  s.experimental_enabled = true;
  s.keyboard_implementation = KeyboardImplementation::NativeKeyboard;
  s.show_tray_icon = false;
  s.paste_delay_ms = 0;
  s.typing_tool = TypingTool::Xdotool;
  s.external_script_path = "/home/user/.local/share/scripts/paste.sh";
  s.post_process_actions.push_back({255, "Max", std::nullopt, "P", "model", std::nullopt});
  s.saved_processing_models = {{"s1", "custom", "qwen", "Qwen"}};
  s.adaptive_profile_applied = true;
  s.adaptive_machine_profile = sample_profile();
  s.app_context_enabled = false;
  s.whisper_mode = true;
  s.voice_snippets = {{"v1", "sign off", "Best regards,\nMe"}};
  s.auto_learn_dictionary = true;
  s.auto_pause_media = true;
  s.voice_to_code_enabled = true;
  s.voice_to_code_model = "devstral";
  s.voice_to_code_onboarding_done = true;
  return s;
}

}  // namespace quillora::settings::forms_test
