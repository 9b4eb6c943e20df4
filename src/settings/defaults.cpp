/*
 * Builds the settings record of a fresh install. It starts from a default-constructed AppSettings,
 * fills the shortcut map from a constant table and then sets the members whose first-install
 * values are stated explicitly.
 */
#include "settings/defaults.h"

#include "settings/binding_ids.h"

namespace quillora::settings {

namespace {

struct DefaultBinding {
  std::string_view id;
  const char* name;
  const char* description;
  const char* shortcut;  // empty: no shortcut
};

// Ids must be unique: the loop below assigns by id, so a repeated one would replace the earlier
// binding and leave the map an entry short.
constexpr DefaultBinding kDefaultBindings[] = {
    {kTranscribeBinding, "Transcribe", "Converts your speech into text.", "ctrl+space"},
    {kTranscribeWithPostProcessBinding, "Transcribe with Post-Processing",
     "Converts your speech into text and applies AI post-processing.", "ctrl+shift+space"},
    {kCancelBinding, "Cancel", "Cancels the current recording.", "escape"},
    {kPauseBinding, "Pause / Resume", "Pauses or resumes the current recording.", "f6"},
    {kShowHistoryBinding, "Show History", "Opens the app window and navigates to the History tab.", ""},
    {kCopyLatestHistoryBinding, "Copy Latest History", "Copies the latest transcription entry to your clipboard.", ""},
    {kCommandModeBinding, "Command Mode",
     "Selects text, records a voice command, and replaces the selection with the AI-processed result.", "ctrl+alt+c"},
    {kWhisperModeBinding, "Whisper Mode", "Toggle microphone gain boost for low-volume or whispered dictation.",
     "ctrl+alt+w"},
    {kAgentKeyBinding, "Agent Key", "Transcribes your speech and routes it to the AI agent.", ""},
    {kMeetingKeyBinding, "Meeting Key", "Transcribes your speech optimized for meeting notes.", ""},
    {kNoteKeyBinding, "Note Key", "Transcribes your speech directly into an active note.", ""},
    {kToggleLanguageBinding, "Toggle Language", "Cycles through transcription languages (English \u2194 French).", ""},
};

}  // namespace

AppSettings build_default_settings() {
  // A default-constructed record already holds the built-in post-processing entries,
  // the cloud transcription members and the languages; set what differs from it.
  AppSettings s;
  for (const auto& b : kDefaultBindings) {
    const std::string id(b.id);
    // The id is both map key and member. The shortcut is passed twice, so the last two members
    // start out equal: "transcribe" gets "ctrl+space" in both.
    s.bindings[id] = ShortcutBinding{id, b.name, b.description, b.shortcut, b.shortcut};
  }
  // The member default is 0, so a new record has to be marked with the current version, 2,
  // explicitly.
  s.settings_version = kCurrentSettingsVersion;
  s.push_to_talk = true;
  s.audio_feedback = false;
  // A fresh install gets Min5, whereas a stored record lacking this member reads as Min30.
  s.model_unload_timeout = ModelUnloadTimeout::Min5;
  return s;
}

}  // namespace quillora::settings
