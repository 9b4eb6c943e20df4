#include "settings/defaults.h"

namespace quillora::settings {

namespace {

struct DefaultBinding {
  const char* id;
  const char* name;
  const char* description;
  const char* shortcut;  // empty: no shortcut
};

constexpr DefaultBinding kDefaultBindings[] = {
    {"transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space"},
    {"transcribe_with_post_process", "Transcribe with Post-Processing",
     "Converts your speech into text and applies AI post-processing.", "ctrl+shift+space"},
    {"cancel", "Cancel", "Cancels the current recording.", "escape"},
    {"pause", "Pause / Resume", "Pauses or resumes the current recording.", "f6"},
    {"show_history", "Show History", "Opens the app window and navigates to the History tab.", ""},
    {"copy_latest_history", "Copy Latest History", "Copies the latest transcription entry to your clipboard.", ""},
    {"command_mode", "Command Mode",
     "Selects text, records a voice command, and replaces the selection with the AI-processed result.", "ctrl+alt+c"},
    {"whisper_mode", "Whisper Mode", "Toggle microphone gain boost for low-volume or whispered dictation.",
     "ctrl+alt+w"},
    {"agent_key", "Agent Key", "Transcribes your speech and routes it to the AI agent.", ""},
    {"meeting_key", "Meeting Key", "Transcribes your speech optimized for meeting notes.", ""},
    {"note_key", "Note Key", "Transcribes your speech directly into an active note.", ""},
    {"toggle_language", "Toggle Language", "Cycles through transcription languages (English \u2194 French).", ""},
};

}  // namespace

AppSettings build_default_settings() {
  // A default-constructed record already holds the built-in post-processing entries,
  // the cloud transcription members and the languages; set what differs from it.
  AppSettings s;
  for (const auto& b : kDefaultBindings) {
    s.bindings[b.id] = ShortcutBinding{b.id, b.name, b.description, b.shortcut, b.shortcut};
  }
  s.settings_version = kCurrentSettingsVersion;
  s.push_to_talk = true;
  s.audio_feedback = false;
  s.model_unload_timeout = ModelUnloadTimeout::Min5;
  return s;
}

}  // namespace quillora::settings
