#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/enum_names.h"
#include "core/event.h"
#include "core/members_of.h"

// The catalogue of the events the application sends to its pages: each event's name and
// payload type, declared once. The pages' typed listeners are generated from it
// (scripts/generate-command-client); emitting goes through these constants only.
//
// The small payloads are declared here; their members are listed once, in their member
// tables (page_events.cpp), which name their types on the pages too. A payload that is a
// record of a library above this one is only named here: its owner defines it and its
// member table.
namespace quillora::diagnostics {
struct LifecycleStateEvent;
struct RuntimeErrorEvent;
struct PipelineProfileEvent;
}  // namespace quillora::diagnostics
namespace quillora::meetings {
struct MeetingEntry;
struct NoteEntry;
}  // namespace quillora::meetings
namespace quillora::config {
struct StartupWarmupStatus;
}  // namespace quillora::config

namespace quillora::page_events {

// The agent panel's question and its answer or error (both null while pending).
struct AgentResponse {
  std::string question;
  std::optional<std::string> response;
  std::optional<std::string> error;
};

struct LlmSetupProgress {
  std::string step;
  int pct = 0;
  std::string label;
};

struct OllamaPullProgress {
  int pct = 0;
  std::string label;
};

struct MeetingSegmentAdded {
  int64_t id = 0;
  int64_t segment_id = 0;
  std::string text;
  int64_t timestamp_ms = 0;
};

struct NoteSegmentAdded {
  int64_t id = 0;
  std::string text;
};

// A key combination refused because its action is unavailable (`reason` says why).
struct ActionUnavailable {
  uint8_t key = 0;
  std::string name;
  std::string reason;
};

struct ActionSelected {
  uint8_t key = 0;
  std::string name;
};

// One key event while a binding is being recorded: the modifiers held, the key (null for
// a modifier alone) and the combination as a binding text.
struct KeyCapture {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  bool is_key_down = false;
  std::string hotkey_string;
};

struct ModelDownloadProgress {
  std::string model_id;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  double percentage = 0;
};

// How far an audio file's import got: `id` names the import for its stop command, `path`
// is the path as the page gave it, `kind` "file" (history) or "meeting", `stage`
// "transcribing" or "diarizing"; times in milliseconds of audio.
struct AudioImportProgress {
  uint64_t id = 0;
  std::string path;
  std::string kind;
  std::string stage;
  uint64_t done_ms = 0;
  uint64_t total_ms = 0;
};

struct ModelExtractionFailed {
  std::string model_id;
  std::string error;
};

// What happened to the loaded transcription model.
enum class ModelStateEvent : uint8_t { loading_started, loading_completed, loading_failed, unloaded };

// A change of the loaded transcription model, `event_type` by its name ("loading_started").
struct ModelStateChanged {
  ModelStateEvent event_type = ModelStateEvent::loading_started;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};

struct CommandModeStarted {
  int64_t max_duration_secs = 0;
};

struct CommandModeError {
  std::string message;
};

// Where a dictation is when its preview is shown: still recording (the chunks recognised
// so far) or processing its whole text.
enum class PreviewStage : uint8_t { recording, processing };

// The words recognised so far in a dictation (`text` null when there are none), `stage`
// by its name ("recording").
struct TranscriptionPreview {
  uint64_t operation_id = 0;
  PreviewStage stage = PreviewStage::recording;
  bool stable = true;
  std::optional<std::string> text;
};

// A paste that did not happen; `copied_to_clipboard` whether the text is on the clipboard.
struct PasteFailed {
  std::string reason;
  bool copied_to_clipboard = false;
  std::string text;
};

// The overlay's error state ("error" in `state`).
struct OverlayError {
  std::string state = "error";
  std::string code;
  std::string message;
};

// The overlay shows a recording state by name ("recording", "transcribing", ...) or an error.
using OverlayShown = std::variant<std::string, OverlayError>;

// A changed setting and its new value (core/settings_changed_event.h, which holds the
// value as JSON).
struct SettingsChanged;

// The payload records declared here: each has its member table (page_events.cpp).
#define QUILLORA_PAGE_PAYLOAD_RECORDS(X) \
  X(AgentResponse) \
  X(AudioImportProgress) \
  X(LlmSetupProgress) \
  X(OllamaPullProgress) \
  X(MeetingSegmentAdded) \
  X(NoteSegmentAdded) \
  X(ActionUnavailable) \
  X(ActionSelected) \
  X(KeyCapture) \
  X(ModelDownloadProgress) \
  X(ModelExtractionFailed) \
  X(ModelStateChanged) \
  X(CommandModeStarted) \
  X(CommandModeError) \
  X(TranscriptionPreview) \
  X(PasteFailed) \
  X(OverlayError)

}  // namespace quillora::page_events

// The two fixed texts of the payloads, held as enumerations; on the pages they are strings.
template <>
struct quillora::EnumNames<quillora::page_events::ModelStateEvent> {
  static constexpr std::string_view type_name = "ModelStateEvent";
  static constexpr std::array names =
      std::to_array<std::string_view>({"loading_started", "loading_completed", "loading_failed", "unloaded"});
  static constexpr auto error_names = names;
};

template <>
struct quillora::EnumNames<quillora::page_events::PreviewStage> {
  static constexpr std::string_view type_name = "PreviewStage";
  static constexpr std::array names = std::to_array<std::string_view>({"recording", "processing"});
  static constexpr auto error_names = names;
};

#define QUILLORA_DECLARE_PAYLOAD_TABLE(Record) QUILLORA_MEMBER_TABLE(quillora::page_events::Record);
QUILLORA_PAGE_PAYLOAD_RECORDS(QUILLORA_DECLARE_PAYLOAD_TABLE)
#undef QUILLORA_DECLARE_PAYLOAD_TABLE

// The records only named here have their tables declared by their owners as well; the
// catalogue needs only the table's function.
template <>
const quillora::MemberTable& quillora::members_of<quillora::page_events::SettingsChanged>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::LifecycleStateEvent>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::RuntimeErrorEvent>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::PipelineProfileEvent>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::MeetingEntry>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::NoteEntry>();
template <>
const quillora::MemberTable& quillora::members_of<quillora::config::StartupWarmupStatus>();

// The payloads that are not records, each written by the catalogue's own writer
// (write_plain_payload, page_events.cpp).
#define QUILLORA_PAGE_PLAIN_PAYLOADS(X) \
  X(quillora::NoPayload)                \
  X(bool)                               \
  X(std::string)                        \
  X(std::vector<std::string>)           \
  X(std::vector<float>)                 \
  X(quillora::page_events::OverlayShown)

#define QUILLORA_DECLARE_PLAIN_PAYLOAD(Type) \
  template <>                                \
  inline constexpr bool quillora::is_plain_payload<Type> = true;
QUILLORA_PAGE_PLAIN_PAYLOADS(QUILLORA_DECLARE_PLAIN_PAYLOAD)
#undef QUILLORA_DECLARE_PLAIN_PAYLOAD

namespace quillora::page_events {

// The catalogue: constant, name on the wire, payload type.
#define QUILLORA_PAGE_EVENTS(X)                                                         \
  X(kActionDeselected, "action-deselected", NoPayload)                                  \
  X(kActionSelected, "action-selected", ActionSelected)                                 \
  X(kActionUnavailable, "action-unavailable", ActionUnavailable)                        \
  X(kAgentResponse, "agent-response", AgentResponse)                                    \
  X(kAudioImportProgress, "audio-import-progress", AudioImportProgress)                 \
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
  X(kMainWindowMinimisedWithoutTray, "main-window-minimised-without-tray", NoPayload)   \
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
  X(kNothingToCopy, "nothing-to-copy", NoPayload)                                      \
  X(kOllamaPullDone, "ollama-pull-done", std::string)                                   \
  X(kOllamaPullError, "ollama-pull-error", std::string)                                 \
  X(kOllamaPullProgress, "ollama-pull-progress", OllamaPullProgress)                    \
  X(kPasteFailed, "paste-failed", PasteFailed)                                          \
  X(kPipelineProfile, "pipeline-profile", diagnostics::PipelineProfileEvent)            \
  X(kRecordingPaused, "recording-paused", bool)                                         \
  X(kRuntimeError, "runtime-error", diagnostics::RuntimeErrorEvent)                     \
  X(kSettingsChanged, "settings-changed", SettingsChanged)                              \
  X(kShowOverlay, "show-overlay", OverlayShown)                                         \
  X(kStartupWarmupChanged, "startup-warmup-changed", config::StartupWarmupStatus)        \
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
