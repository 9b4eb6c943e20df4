#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "core/executor.h"
#include "core/result.h"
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
// against the real services and against fakes.
namespace quillora::dictation {

struct RouteContext;

// The recording side: the recorder, the temporary shortcuts, the per-binding contexts,
// the media the recording pauses, and a chunked dictation's session, threads and waits.
struct CapturePort {
  std::shared_ptr<DictationRecorder> recorder;
  std::shared_ptr<DictationShortcuts> shortcuts;
  std::shared_ptr<DictationContexts> contexts;
  std::function<void()> pause_media;
  std::function<void()> resume_media;
  // The running chunked dictation's session and worker flag (application state); empty:
  // not registered.
  std::shared_ptr<ActiveChunkingHandle> chunking;
  std::shared_ptr<ActiveWorkerCancelFlag> worker_cancel;
  // voice_runtime_adjustment: the chunking of a dictation with this session model and
  // language; none (or empty): the dictation is transcribed whole after the stop.
  std::function<std::optional<ChunkingParameters>(const std::optional<models::ModelInfo>& model,
                                                  const std::string& language)>
      chunking_parameters;
  // Starts a thread of a chunked dictation; empty: a plain thread. Throws
  // std::system_error when no thread can be made.
  std::function<std::thread(std::function<void()>)> start_thread;
  // The waits of those threads (the dispatcher's tick, the engine wait); empty: sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs the chunk assembly, which waits for the session's threads, and gives its result
  // (none: the job failed); empty: on the task's own thread.
  std::function<std::optional<SessionAssemblyResult>(std::function<SessionAssemblyResult()> job)> run_blocking;
};

// The speech engine, its models, and the cloud that stands in for it.
struct EnginePort {
  std::shared_ptr<DictationEngine> engine;
  // ModelManager::get_model_info; empty while the model manager is not registered.
  std::function<std::optional<models::ModelInfo>(const std::string& id)> model_info;
  // select_fallback_model_for_language; empty: no fallback.
  FallbackFinder fallback_model;
  // What the user is told when no speech model is installed (with the folder to put it
  // in); empty: kNoSpeechModelText.
  std::function<std::string()> missing_model_text;
  // The shell's start-up warm-up refresh (reason).
  std::function<void(const std::string& reason)> refresh_startup_warmup;
  // The sign-in token of the built-in cloud service; none: not signed in.
  TokenReader auth_token;
  // The cloud transcription's service address and time limit.
  CloudTranscriptionConfig cloud = CloudTranscriptionConfig::built_in();
  // Tells the language of a final transcript; empty: the compact language detector.
  std::shared_ptr<const platform::TextLanguageIdentifier> language_identifier;
};

// What the user sees and hears of a dictation.
struct FeedbackPort {
  std::shared_ptr<insertion::TrayIconPort> tray;
  // None: nothing is shown or played, and a dictation that cannot start ends quietly.
  std::shared_ptr<DictationFeedback> screen;
};

// Where the text goes and the history it leaves.
struct OutputPort {
  // None: the operation completes as pasted without a paste.
  std::shared_ptr<DictationOutput> text;
  std::shared_ptr<DictationHistory> history;
};

// The coordinator, the settings, the diagnostics sinks and where work runs.
struct RuntimePort {
  std::shared_ptr<TranscriptionCoordinator> coordinator;
  std::shared_ptr<settings::SettingsStore> settings;
  diagnostics::ObservabilityContext observability;
  // The telemetry log (null: nothing is written) and the speech-quality records (null:
  // none are kept) of chunked dictations.
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;
  std::shared_ptr<diagnostics::ParakeetDiagnosticsStore> quality_store;
  // Where the transcription task and the history saves run.
  std::shared_ptr<Executor> async;
  const Clock* clock = &system_clock();
};

// Every neighbour of a dictation, by port.
struct DictationServices {
  RuntimePort runtime;
  CapturePort capture;
  EnginePort speech;
  FeedbackPort feedback;
  // None: no glossary, no local server, the transcript pasted as it is, agent mode's
  // request sent directly.
  std::shared_ptr<DictationText> text;
  OutputPort output;
};

class DictationPipeline final : public DictationControl, public std::enable_shared_from_this<DictationPipeline> {
 public:
  explicit DictationPipeline(DictationServices services) : s_(std::move(services)) {}

  // TranscribeAction::start / stop.
  void start_dictation(const std::string& binding_id) override;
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
  void emit_transcription_preview(uint64_t operation_id, const std::string& stage, const std::string& text);
  void end_visibly();  // overlay hidden, tray idle
  // The stages of the start, in their order (start_dictation).
  struct Start;
  struct StartRefusal;
  std::optional<Start> open_start(const std::string& binding_id);
  std::optional<StartRefusal> start_refusal(const settings::AppSettings& settings) const;
  bool refuse_start(const Start& start);
  bool begin_recording(Start& start);
  bool show_recording(const Start& start);
  void plan_chunking(const Start& start);
  // Starts the chunk dispatcher and worker of a dictation and publishes its session;
  // false when they could not start (the dictation is then transcribed whole).
  bool start_chunking(const Start& start, const std::optional<models::ModelInfo>& session_model,
                      const ChunkingParameters& params);
  std::thread spawn(std::function<void()> body);

  // The stages of the transcription task, in their order. Each gives the end of the
  // operation when the dictation stops there, and close_operation applies it.
  struct Run;
  Run open_run(TaskInput input);
  std::optional<OperationEnd> end_capture(Run& run);
  std::optional<OperationEnd> assemble_chunks(Run& run, uint64_t first_sample);
  std::optional<OperationEnd> transcribe(Run& run);
  std::optional<OperationEnd> settle_outcome(Run& run);
  std::optional<OperationEnd> route_binding(Run& run);
  std::optional<OperationEnd> hand_off(Run& run);
  void close_operation(Run& run, OperationEnd end);
  void rescue_from_preview(Run& run, const std::string& source);
  RouteContext route_context(Run& run) const;
  void report(const std::string& code, diagnostics::RuntimeErrorStage stage, const std::string& message,
              uint64_t operation_id, bool with_model = true);

  DictationServices s_;
  std::mutex recorded_mutex_;
  // Set once the user was told that dictations cannot be saved for lack of space.
  std::shared_ptr<std::atomic<bool>> told_no_space_ = std::make_shared<std::atomic<bool>>(false);
  // The context each running dictation recorded for its binding, by operation id.
  std::map<uint64_t, context::AppTranscriptionContext> recorded_contexts_;
};

}  // namespace quillora::dictation
