#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/event.h"
#include "core/json.h"

// The catalogue of the events the application sends to its pages: each event's name and
// payload type, declared once. The pages' typed listeners are generated from it
// (scripts/generate-command-client); emitting goes through these constants only.
//
// The small payloads are declared here with their members and the name of their type on
// the pages. A payload that is a record of a library above this one is only named here:
// its owner defines it, its writer (`to_json`) and its type description.
namespace quillora::diagnostics {
struct LifecycleStateEvent;
struct RuntimeErrorEvent;
struct PipelineProfileEvent;
}  // namespace quillora::diagnostics
namespace quillora::meetings {
struct MeetingEntry;
struct NoteEntry;
}  // namespace quillora::meetings
namespace quillora::shell {
struct StartupWarmupStatus;
}  // namespace quillora::shell

namespace quillora::page_events {

// The agent panel's question and its answer or error (both null while pending).
struct AgentResponse {
  static constexpr std::string_view page_type = "AgentResponse";
  std::string question;
  std::optional<std::string> response;
  std::optional<std::string> error;
  static constexpr auto fields = std::tuple{field("question", &AgentResponse::question),
                                            field("response", &AgentResponse::response),
                                            field("error", &AgentResponse::error)};
};

struct LlmSetupProgress {
  static constexpr std::string_view page_type = "LlmSetupProgress";
  std::string step;
  int pct = 0;
  std::string label;
  static constexpr auto fields = std::tuple{field("step", &LlmSetupProgress::step), field("pct", &LlmSetupProgress::pct),
                                            field("label", &LlmSetupProgress::label)};
};

struct OllamaPullProgress {
  static constexpr std::string_view page_type = "OllamaPullProgress";
  int pct = 0;
  std::string label;
  static constexpr auto fields =
      std::tuple{field("pct", &OllamaPullProgress::pct), field("label", &OllamaPullProgress::label)};
};

struct MeetingSegmentAdded {
  static constexpr std::string_view page_type = "MeetingSegmentAdded";
  int64_t id = 0;
  int64_t segment_id = 0;
  std::string text;
  int64_t timestamp_ms = 0;
  static constexpr auto fields =
      std::tuple{field("id", &MeetingSegmentAdded::id), field("segment_id", &MeetingSegmentAdded::segment_id),
                 field("text", &MeetingSegmentAdded::text), field("timestamp_ms", &MeetingSegmentAdded::timestamp_ms)};
};

struct NoteSegmentAdded {
  static constexpr std::string_view page_type = "NoteSegmentAdded";
  int64_t id = 0;
  std::string text;
  static constexpr auto fields = std::tuple{field("id", &NoteSegmentAdded::id), field("text", &NoteSegmentAdded::text)};
};

// A key combination refused because its action is unavailable (`reason` says why).
struct ActionUnavailable {
  static constexpr std::string_view page_type = "ActionUnavailable";
  uint8_t key = 0;
  std::string name;
  std::string reason;
  static constexpr auto fields = std::tuple{field("key", &ActionUnavailable::key), field("name", &ActionUnavailable::name),
                                            field("reason", &ActionUnavailable::reason)};
};

struct ActionSelected {
  static constexpr std::string_view page_type = "ActionSelected";
  uint8_t key = 0;
  std::string name;
  static constexpr auto fields = std::tuple{field("key", &ActionSelected::key), field("name", &ActionSelected::name)};
};

// One key event while a binding is being recorded: the modifiers held, the key (null for
// a modifier alone) and the combination as a binding text.
struct KeyCapture {
  static constexpr std::string_view page_type = "KeyCapture";
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  bool is_key_down = false;
  std::string hotkey_string;
  static constexpr auto fields =
      std::tuple{field("modifiers", &KeyCapture::modifiers), field("key", &KeyCapture::key),
                 field("is_key_down", &KeyCapture::is_key_down), field("hotkey_string", &KeyCapture::hotkey_string)};
};

struct ModelDownloadProgress {
  static constexpr std::string_view page_type = "ModelDownloadProgress";
  std::string model_id;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  double percentage = 0;
  static constexpr auto fields =
      std::tuple{field("model_id", &ModelDownloadProgress::model_id),
                 field("downloaded", &ModelDownloadProgress::downloaded), field("total", &ModelDownloadProgress::total),
                 field("percentage", &ModelDownloadProgress::percentage)};
};

struct ModelExtractionFailed {
  static constexpr std::string_view page_type = "ModelExtractionFailed";
  std::string model_id;
  std::string error;
  static constexpr auto fields =
      std::tuple{field("model_id", &ModelExtractionFailed::model_id), field("error", &ModelExtractionFailed::error)};
};

// A change of the loaded transcription model ("loading_started", "loading_completed", ...).
struct ModelStateChanged {
  static constexpr std::string_view page_type = "ModelStateChanged";
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
  static constexpr auto fields =
      std::tuple{field("event_type", &ModelStateChanged::event_type), field("model_id", &ModelStateChanged::model_id),
                 field("model_name", &ModelStateChanged::model_name), field("error", &ModelStateChanged::error)};
};

struct CommandModeStarted {
  static constexpr std::string_view page_type = "CommandModeStarted";
  int64_t max_duration_secs = 0;
  static constexpr auto fields = std::tuple{field("max_duration_secs", &CommandModeStarted::max_duration_secs)};
};

struct CommandModeError {
  static constexpr std::string_view page_type = "CommandModeError";
  std::string message;
  static constexpr auto fields = std::tuple{field("message", &CommandModeError::message)};
};

// The words recognised so far in a dictation (`text` null when there are none).
struct TranscriptionPreview {
  static constexpr std::string_view page_type = "TranscriptionPreview";
  uint64_t operation_id = 0;
  std::string stage;
  bool stable = true;
  std::optional<std::string> text;
  static constexpr auto fields =
      std::tuple{field("operation_id", &TranscriptionPreview::operation_id), field("stage", &TranscriptionPreview::stage),
                 field("stable", &TranscriptionPreview::stable), field("text", &TranscriptionPreview::text)};
};

// A paste that did not happen; `copied_to_clipboard` whether the text is on the clipboard.
struct PasteFailed {
  static constexpr std::string_view page_type = "PasteFailed";
  std::string reason;
  bool copied_to_clipboard = false;
  std::string text;
  static constexpr auto fields =
      std::tuple{field("reason", &PasteFailed::reason), field("copied_to_clipboard", &PasteFailed::copied_to_clipboard),
                 field("text", &PasteFailed::text)};
};

// The overlay's error state ("error" in `state`).
struct OverlayError {
  static constexpr std::string_view page_type = "OverlayError";
  std::string state = "error";
  std::string code;
  std::string message;
  static constexpr auto fields = std::tuple{field("state", &OverlayError::state), field("code", &OverlayError::code),
                                            field("message", &OverlayError::message)};
};

// The overlay shows a recording state by name ("recording", "transcribing", ...) or an error.
using OverlayShown = std::variant<std::string, OverlayError>;

// A changed setting and its new value as the pages read it; `reset_bindings` (the ids of
// the bindings put back to their defaults) only when the shortcut backend changed.
struct SettingsChanged {
  static constexpr std::string_view page_type = "SettingsChanged";
  std::string setting;
  OrderedJson value;
  std::optional<std::vector<std::string>> reset_bindings;
  static constexpr auto fields =
      std::tuple{field("setting", &SettingsChanged::setting), field("value", &SettingsChanged::value),
                 field("reset_bindings", &SettingsChanged::reset_bindings, Absent::Omitted)};
};

// The catalogue: constant, name on the wire, payload type.
#define QUILLORA_PAGE_EVENTS(X)                                                         \
  X(kActionDeselected, "action-deselected", NoPayload)                                  \
  X(kActionSelected, "action-selected", ActionSelected)                                 \
  X(kActionUnavailable, "action-unavailable", ActionUnavailable)                        \
  X(kAgentResponse, "agent-response", AgentResponse)                                    \
  X(kCancelPending, "cancel-pending", NoPayload)                                        \
  X(kCheckForUpdates, "check-for-updates", NoPayload)                                   \
  X(kCloudSessionExpired, "quillora:cloud-session-expired", NoPayload)                  \
  X(kCommandModeError, "command-mode-error", CommandModeError)                          \
  X(kCommandModeFinished, "command-mode-finished", NoPayload)                           \
  X(kCommandModeProcessing, "command-mode-processing", NoPayload)                       \
  X(kCommandModeStarted, "command-mode-started", CommandModeStarted)                    \
  X(kDeepLinkAuth, "deep-link-auth", std::string)                                       \
  X(kDeepLinkNewUrl, "deep-link://new-url", std::vector<std::string>)                   \
  X(kHideOverlay, "hide-overlay", NoPayload)                                            \
  X(kHistoryUpdated, "history-updated", NoPayload)                                      \
  X(kLanguageToggled, "language-toggled", std::string)                                  \
  X(kLlmSetupProgress, "llm-setup-progress", LlmSetupProgress)                          \
  X(kMeetingCreated, "meeting-created", meetings::MeetingEntry)                         \
  X(kMeetingSegmentAdded, "meeting-segment-added", MeetingSegmentAdded)                 \
  X(kMicLevel, "mic-level", std::vector<float>)                                         \
  X(kModelDeleted, "model-deleted", std::string)                                        \
  X(kModelDownloadCancelled, "model-download-cancelled", std::string)                   \
  X(kModelDownloadComplete, "model-download-complete", std::string)                     \
  X(kModelDownloadProgress, "model-download-progress", ModelDownloadProgress)           \
  X(kModelExtractionCompleted, "model-extraction-completed", std::string)               \
  X(kModelExtractionFailed, "model-extraction-failed", ModelExtractionFailed)           \
  X(kModelExtractionStarted, "model-extraction-started", std::string)                   \
  X(kModelStateChanged, "model-state-changed", ModelStateChanged)                       \
  X(kNativeKeyboardEvent, "native-keyboard-event", KeyCapture)                          \
  X(kNavigateToSection, "navigate-to-section", std::string)                             \
  X(kNoteCreated, "note-created", meetings::NoteEntry)                                  \
  X(kNoteSegmentAdded, "note-segment-added", NoteSegmentAdded)                          \
  X(kOllamaPullDone, "ollama-pull-done", std::string)                                   \
  X(kOllamaPullError, "ollama-pull-error", std::string)                                 \
  X(kOllamaPullProgress, "ollama-pull-progress", OllamaPullProgress)                    \
  X(kPasteFailed, "paste-failed", PasteFailed)                                          \
  X(kPipelineProfile, "pipeline-profile", diagnostics::PipelineProfileEvent)            \
  X(kRecordingPaused, "recording-paused", bool)                                         \
  X(kRuntimeError, "runtime-error", diagnostics::RuntimeErrorEvent)                     \
  X(kSettingsChanged, "settings-changed", SettingsChanged)                              \
  X(kShowOverlay, "show-overlay", OverlayShown)                                         \
  X(kStartupWarmupChanged, "startup-warmup-changed", shell::StartupWarmupStatus)        \
  X(kTranscriptionLifecycle, "transcription-lifecycle", diagnostics::LifecycleStateEvent) \
  X(kTranscriptionPreview, "transcription-preview", TranscriptionPreview)               \
  X(kTranscriptionWarmupBlocked, "transcription-warmup-blocked", std::string)           \
  X(kVoiceToCodeOnboarding, "voice-to-code-onboarding", NoPayload)                      \
  X(kWhisperModeChanged, "whisper-mode-changed", bool)                                  \
  X(kWhisperModeError, "whisper-mode-error", std::string)

#define QUILLORA_DECLARE_PAGE_EVENT(constant, wire_name, Payload) inline constexpr Event<Payload> constant{wire_name};
QUILLORA_PAGE_EVENTS(QUILLORA_DECLARE_PAGE_EVENT)
#undef QUILLORA_DECLARE_PAGE_EVENT

}  // namespace quillora::page_events
