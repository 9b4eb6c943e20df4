#pragma once

#include <string_view>

namespace quillora::settings {

// The ids of the built-in shortcut bindings: the keys of `AppSettings::bindings` and the
// names the shortcut handler, the actions and the dictation routes go by.
inline constexpr std::string_view kTranscribeBinding = "transcribe";
inline constexpr std::string_view kTranscribeWithPostProcessBinding = "transcribe_with_post_process";
inline constexpr std::string_view kCancelBinding = "cancel";
inline constexpr std::string_view kPauseBinding = "pause";
inline constexpr std::string_view kShowHistoryBinding = "show_history";
inline constexpr std::string_view kCopyLatestHistoryBinding = "copy_latest_history";
inline constexpr std::string_view kCommandModeBinding = "command_mode";
inline constexpr std::string_view kWhisperModeBinding = "whisper_mode";
inline constexpr std::string_view kToggleLanguageBinding = "toggle_language";
// The route bindings: a dictation whose text goes to the agent, the meeting or the note
// instead of the focused program.
inline constexpr std::string_view kAgentKeyBinding = "agent_key";
inline constexpr std::string_view kMeetingKeyBinding = "meeting_key";
inline constexpr std::string_view kNoteKeyBinding = "note_key";

}  // namespace quillora::settings
