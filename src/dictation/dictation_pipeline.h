#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "core/executor.h"
#include "core/result.h"
#include "dictation/agent_mode.h"
#include "dictation/chunked_session_start.h"
#include "dictation/chunking_state.h"
#include "dictation/dictation_ports.h"
#include "dictation/operation_end.h"
#include "dictation/recording_source.h"
#include "dictation/session_assembly.h"
#include "dictation/cloud_transcription.h"
#include "diagnostics/runtime_observability.h"
#include "dictation/shortcut_actions.h"
#include "dictation/task_helpers.h"
#include "dictation/transcription_coordinator.h"
#include "insertion/insertion_services.h"
#include "models/model_info.h"
#include "transcription/transcription_output.h"

namespace quillora::settings {
class SettingsStore;
struct AppSettings;
}
namespace quillora::platform {
class TextLanguageIdentifier;
}
namespace quillora::diagnostics {
class TranscriptionTelemetry;
class ParakeetDiagnosticsStore;
}

// Start, stop and cancel of a dictation and the task that finishes it after the stop.
// Every neighbour is reached through the members below, so the whole road runs the same
// against the real services and against fakes. The start is in dictation_start.cpp, the
// stop and the cancel in dictation_stop.cpp, the task's stages in dictation_task.cpp,
// its hand-off (text, paste, history) in dictation_hand_off.cpp, and what they all use
// in dictation_pipeline.cpp.
namespace quillora::dictation {

struct RouteContext;

// The "runtime-error" code of a dictation pasted but not kept in history for lack of
// space, and its message. The pages read the folder back out of the message: its form
// stays "No space left in <folder>: dictations are pasted but ...".
inline constexpr std::string_view kStorageFullCode = "STORAGE_FULL";
std::string storage_full_message(const std::string& folder);

class DictationPipeline final : public DictationControl, public std::enable_shared_from_this<DictationPipeline> {
 public:
  explicit DictationPipeline(DictationServices services) : s_(std::move(services)) {}

  // TranscribeAction::start / stop.
  void start_dictation(const std::string& binding_id, PressMoment pressed_at) override;
  void stop_dictation(const std::string& binding_id, bool post_process) override;
  // Puts everything back at rest, whatever stage the dictation is in.
  void cancel_current_operation();

  // The value the stop hands to the task.
  struct TaskInput {
    std::string binding_id;
    // Taken out of the chunking handle at stop; none for a single-shot recording.
    std::optional<ChunkingSession> chunking;
    std::string selected_language;
    std::optional<context::AppTranscriptionContext> app_context;
    uint64_t operation_id = 0;
    std::optional<uint8_t> selected_action;
    bool auto_pause_media = false;
    bool post_process_enabled = false;
    bool llm_auto_mode = false;
    bool shortcut_post_process = false;
    // When the user let go of the key (or asked for the stop): the recording's end,
    // however late the task runs.
    std::optional<std::chrono::steady_clock::time_point> released_at;
  };
  void run_transcription_task(TaskInput input);

 private:
  class AbortGuard;
  bool services_ready() const;
  void fail_start_microphone(uint64_t operation_id, bool muted);
  void undo_cancelled_start(uint64_t operation_id, const std::string& binding_id);
  void unregister_temporary_shortcuts();
  void forget_recorded_context(uint64_t operation_id, const std::string& binding_id);
  void save_history(TranscriptionToSave entry, bool log_failure);
  void tell_set_aside_answer(uint64_t operation_id, const llm::SetAsideAnswer& verdict,
                             insertion::AfterPaste& after_paste);
  void emit_transcription_preview(uint64_t operation_id, page_events::PreviewStage stage, const std::string& text);
  void end_visibly();  // overlay hidden, tray idle
  // The stages of the start, in their order (start_dictation).
  struct Start;
  struct StartRefusal;
  std::optional<Start> open_start(const std::string& binding_id, PressMoment pressed_at);
  std::optional<StartRefusal> start_refusal(const settings::AppSettings& settings) const;
  bool refuse_start(const Start& start);
  bool begin_recording(Start& start);
  bool show_recording(const Start& start);
  void plan_chunking(const Start& start);
  // What the chunked session's start (chunked_session_start.h) reaches of the services.
  ChunkedSessionServices chunked_session_services();
  // What agent mode (agent_mode.h) reaches of the services.
  AgentModePort agent_mode_port() const;

  // The stages of the transcription task, in their order. Each gives the end of the
  // operation when the dictation stops there, and close_operation applies it.
  struct Run;
  Run open_run(TaskInput input);
  std::optional<OperationEnd> end_capture(Run& run);
  std::optional<OperationEnd> assemble_chunks(Run& run, uint64_t first_sample);
  std::optional<OperationEnd> recognize_by_route(Run& run);
  std::optional<OperationEnd> settle_outcome(Run& run);
  std::optional<OperationEnd> route_binding(Run& run);
  std::optional<OperationEnd> hand_off(Run& run);
  // The stages of the hand-off, in their order: whether the language model runs, the
  // text stages, the history save the paste runs after it, the paste.
  bool wants_language_model(const Run& run) const;
  TextResult process_text(Run& run, bool effective_post_process);
  insertion::AfterPaste history_save(Run& run, const TextResult& processed);
  void paste(Run& run, std::string text, insertion::AfterPaste after_paste);
  void close_operation(Run& run, OperationEnd end);
  void rescue_from_preview(Run& run, const std::string& source);
  RouteContext route_context(Run& run) const;
  void report(const std::string& code, diagnostics::RuntimeErrorStage stage, const std::string& message,
              uint64_t operation_id, bool with_model = true);

  DictationServices s_;
  std::mutex recorded_mutex_;
  // Set once the user was told that dictations cannot be saved for lack of space; cleared
  // by the next save that succeeds.
  std::shared_ptr<std::atomic<bool>> told_no_space_ = std::make_shared<std::atomic<bool>>(false);
  // The context each running dictation recorded for its binding, by operation id.
  std::map<uint64_t, context::AppTranscriptionContext> recorded_contexts_;
};

}  // namespace quillora::dictation
