#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"
#include "settings/builtin_entries.h"
#include "settings/enums.h"
#include "settings/machine_profile.h"
#include "settings/records.h"

namespace quillora::settings {

inline constexpr uint32_t kCurrentSettingsVersion = 2;

// The whole user configuration: 69 fields, in declaration order. A default-constructed
// record holds the values a stored record takes for each missing member (`bindings`,
// `push_to_talk` and `audio_feedback` have none: a stored record must carry them). The
// record of a fresh install is build_default_settings() and differs in places.
// The two key maps hold API keys in memory only: every save to the settings store
// writes them with empty values and the keys live in the OS credential store.
struct AppSettings {
  uint32_t settings_version = 0;
  std::map<std::string, ShortcutBinding> bindings;
  bool push_to_talk = false;
  bool audio_feedback = false;
  float audio_feedback_volume = 1.0f;
  SoundTheme sound_theme = SoundTheme::Marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  std::string selected_model;
  TranscriptionEngineMode transcription_engine_mode = default_transcription_engine_mode();
  std::string cloud_transcription_provider_id = default_cloud_transcription_provider_id();
  std::string groq_transcription_model = default_groq_transcription_model();
  std::map<std::string, std::string> cloud_transcription_api_keys = default_cloud_transcription_api_keys();
  bool always_on_microphone = false;
  bool wake_word_enabled = false;
  std::vector<uint64_t> speaking_rate_pauses;
  RecordingMode recording_mode = RecordingMode::PushToTalk;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> selected_microphone_index;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> clamshell_microphone_index;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language = default_selected_language();
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Info;
  std::vector<std::string> custom_words;
  std::vector<std::string> workspace_custom_words;
  bool adaptive_vocabulary_enabled = false;
  bool adaptive_voice_profile_enabled = false;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Min30;
  double word_correction_threshold = 0.18;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::Weeks2;
  bool save_audio_recordings = false;
  PasteMethod paste_method = PasteMethod::CtrlV;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = false;
  bool llm_auto_mode = false;
  std::string post_process_provider_id = default_post_process_provider_id();
  std::vector<PostProcessProvider> post_process_providers = default_post_process_providers();
  std::map<std::string, std::string> post_process_api_keys = default_post_process_api_keys();
  std::map<std::string, std::string> post_process_models = default_post_process_models();
  std::vector<LLMPrompt> post_process_prompts = default_post_process_prompts();
  std::optional<std::string> post_process_selected_prompt_id;
  bool mute_while_recording = false;
  bool append_trailing_space = false;
  std::string app_language = default_app_language();
  bool experimental_enabled = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::Framework;
  bool show_tray_icon = true;
  uint64_t paste_delay_ms = 60;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  std::vector<PostProcessAction> post_process_actions = default_post_process_actions();
  std::vector<SavedProcessingModel> saved_processing_models;
  bool adaptive_profile_applied = false;
  std::optional<AdaptiveMachineProfile> adaptive_machine_profile;
  bool app_context_enabled = true;
  bool whisper_mode = false;
  std::vector<VoiceSnippet> voice_snippets;
  bool auto_learn_dictionary = false;
  bool auto_pause_media = false;
  bool voice_to_code_enabled = false;
  std::string voice_to_code_model;
  bool voice_to_code_onboarding_done = false;

  // A deep copy (the record holds only values, so a plain copy is one).
  AppSettings clone() const { return *this; }
  bool operator==(const AppSettings&) const = default;
};

inline constexpr size_t kAppSettingsFieldCount = 69;

// The field number (0 to 68, declaration order) that a member name stands for:
// exact, byte for byte, no alternative names.
std::optional<size_t> match_app_settings_field(std::string_view name);
// The member names in declaration order.
std::string_view app_settings_field_key(size_t field);
// The member table the readers share: names in declaration order, which are required.
const json_read::RecordShape& app_settings_shape();

// The stored JSON form: an object with all 69 members, the members of every object in
// ascending byte order of their names, 32-bit floats widened to double precision.
// Fails only for a non-finite float.
Result<Json> settings_to_json_value(const AppSettings& settings);

// Reads the stored JSON form. Unknown members are skipped; missing members take the
// values above; `bindings`, `push_to_talk` and `audio_feedback` are required.
Result<AppSettings> settings_from_json_value(const Json& value);

}  // namespace quillora::settings
