#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/result.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/pipeline_profiler.h"
#include "dictation/chunking_state.h"
#include "dictation/cloud_transcription.h"
#include "dictation/recording_source.h"
#include "dictation/session_assembly.h"
#include "dictation/task_helpers.h"
#include "history/history_manager.h"
#include "insertion/text_insertion_dispatch.h"
#include "llm/answer_guard.h"
#include "llm/llm_client.h"
#include "llm/processed_transcription.h"
#include "llm/transcription_input.h"
#include "models/model_info.h"
#include "transcription/transcription_output.h"

namespace quillora {
class Executor;
}
namespace quillora::settings {
class SettingsStore;
}
namespace quillora::platform {
class TextLanguageIdentifier;
}
namespace quillora::diagnostics {
class TranscriptionTelemetry;
class ParakeetDiagnosticsStore;
}  // namespace quillora::diagnostics

// The neighbours a dictation reaches through small interfaces: the recorder, the speech
// engine, history, the temporary shortcuts, the per-binding contexts, the text stages and
// where the text goes, and the services a dictation is given, port by port
// (DictationServices). The chunk threads, the retry helpers and agent mode need only some
// of them, so they include this and not the pipeline.
namespace quillora::dictation {

class TranscriptionCoordinator;

// The recording manager as the dictation uses it.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  // `pressed_at`: when the user asked for the recording (none: now); the recording holds
  // the audio from then on, with the pre-roll before it.
  virtual bool try_start_recording(const std::string& binding_id,
                                   std::optional<std::chrono::steady_clock::time_point> pressed_at) = 0;
  // Why the last start failed, if the manager knows.
  virtual std::optional<std::string> last_start_error() = 0;
  virtual std::optional<std::vector<float>> stop_recording(const std::string& binding_id) = 0;
  // Drops the recording, removes this manager's mute and resumes the media it paused.
  virtual void cancel_recording() = 0;
  virtual void apply_mute() = 0;
  virtual void remove_mute() = 0;
  virtual bool microphone_stream_open() = 0;
  // A copy of the running recording from the absolute sample `from_sample` on, waiting
  // at most a second for the recorder.
  virtual RecordingLook snapshot_recording(uint64_t from_sample) {
    (void)from_sample;
    return {};
  }
  // stop_recording, saying where its samples start; the recording ends at `released_at`
  // (when the user let go; none: now).
  virtual std::optional<KeptRecording> stop_recording_kept(
      const std::string& binding_id, std::optional<std::chrono::steady_clock::time_point> released_at) {
    (void)released_at;
    auto samples = stop_recording(binding_id);
    if (!samples) return std::nullopt;
    return KeptRecording{std::move(*samples), 0};
  }
};

// How a chunked dictation cuts its recording.
struct ChunkingParameters {
  uint64_t chunk_interval_samples = 0;
  uint64_t chunk_overlap_samples = 0;
};

// The local speech engine.
class DictationEngine {
 public:
  virtual ~DictationEngine() = default;
  virtual bool is_model_loaded() = 0;
  virtual void start_background_load() = 0;
  virtual std::optional<std::string> current_model_id() = 0;
  virtual std::optional<models::ModelInfo> current_model_info() = 0;
  // Recognises the speech of mono 16 kHz samples, which the engine only reads.
  virtual Result<transcription::TranscriptionOutput> recognize_speech(
      std::span<const float> samples, std::optional<context::AppTranscriptionContext> ctx) = 0;
  virtual Status load_model(const std::string& model_id) = 0;
  virtual void maybe_unload_immediately(std::string_view context) = 0;
};

// What a dictation hands its history: the recording and what is saved with it.
struct TranscriptionToSave {
  std::vector<float> samples;
  history::SavedTranscription saved;
};

// The history save (HistoryManager::save_transcription); filled when history is wired.
class DictationHistory {
 public:
  virtual ~DictationHistory() = default;
  virtual Status save_transcription(TranscriptionToSave entry) = 0;
  // The folder the entries are kept in, for the user's notices; empty when unknown.
  virtual std::filesystem::path folder() const { return {}; }
};

// The temporary shortcuts of a running dictation and the pending cancel press.
class DictationShortcuts {
 public:
  virtual ~DictationShortcuts() = default;
  // The cancel binding (when its shortcut is not empty), as soon as a start is accepted;
  // registration errors are discarded.
  virtual void register_cancel_shortcut() = 0;
  // The pause binding (when its shortcut is not empty) and the action bindings, once the
  // recording runs; registration errors are discarded.
  virtual void register_temporary_shortcuts() = 0;
  virtual void unregister_cancel_shortcut() = 0;
  virtual void unregister_pause_shortcut() = 0;
  virtual void unregister_action_shortcuts() = 0;
  virtual void reset_cancel_confirmation() = 0;
};

// The foreground application's context, kept per binding.
class DictationContexts {
 public:
  virtual ~DictationContexts() = default;
  virtual std::optional<context::AppTranscriptionContext> detect_app_context() = 0;
  virtual void record_context(const std::string& binding_id, const context::AppTranscriptionContext& ctx) = 0;
  virtual std::optional<context::AppTranscriptionContext> context_for_binding(const std::string& binding_id) = 0;
  virtual void remove_context(const std::string& binding_id) = 0;
  virtual void push_recent(const context::AppTranscriptionContext& ctx) = 0;
};

enum class FeedbackSound { Start, Stop };

// What the user sees and hears of a dictation besides the tray.
class DictationFeedback {
 public:
  virtual ~DictationFeedback() = default;
  // The recording overlay in a state ("recording", "transcribing"), or hidden.
  virtual void show_overlay(const std::string& state) = 0;
  virtual void hide_overlay() = 0;
  // A dictation the user cancelled: the overlay says so for a moment, then hides.
  virtual void show_cancelled() { hide_overlay(); }
  // A dictation that cannot start for a reason the user must fix (code, message): the
  // overlay's error state and the main window.
  virtual void show_start_error(const std::string& code, const std::string& message) = 0;
  // A failure met after the dictation's text went out (code, message): the overlay's error
  // state only; the pages hear of it through the runtime error.
  virtual void show_notice(const std::string& code, const std::string& message) {
    (void)code;
    (void)message;
  }
  virtual void play_sound(FeedbackSound sound) = 0;
  // Agent mode's answer panel.
  virtual void show_agent_overlay() = 0;
};

// What text processing is given and gives back: the text stages' own input and result
// records, built once and passed through the text port unchanged.
using TextRequest = llm::TranscriptionInput;
using TextResult = llm::ProcessedTranscription;

// The text stages after the transcript (dictation_text.cpp over the real services).
class DictationText {
 public:
  virtual ~DictationText() = default;
  // The session glossary's terms.
  virtual std::vector<std::string> session_glossary() = 0;
  // Whether the local language-model server's program and model are installed.
  virtual bool local_llm_installed() = 0;
  // Starts and warms up the local server in the background, without waiting.
  virtual void start_local_llm() = 0;
  // The clean-up and the language-model rewrite; never fails.
  virtual TextResult process_text(const TextRequest& request) = 0;
  // Agent mode's chat request, run on the task's thread.
  virtual llm::ChatResult agent_chat(const settings::PostProcessProvider& provider, const std::string& key,
                                     const std::string& model, const std::string& question,
                                     const std::string& system) = 0;
};

// Where the text of a dictation goes.
class DictationOutput {
 public:
  virtual ~DictationOutput() = default;
  // Pastes, closes the operation, finishes the profile and then runs `after_paste` (the
  // history save).
  virtual void insert_text(uint64_t operation_id, std::string text,
                           std::shared_ptr<diagnostics::SharedProfiler> profile, insertion::AfterPaste after_paste) = 0;
  // The note and meeting actions: the text appended to the active note or meeting.
  virtual void append_to_note(const std::string& text) = 0;
  virtual void append_to_meeting(const std::string& text) = 0;
};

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
  // The first file of a model's folder that the engine cannot use, in its words ("vocab.txt
  // is larger than ..."): the folder of the model with this id, or with none, the folder
  // the missing-model text names. Empty: not looked at.
  std::function<std::optional<std::string>(const std::string& model_id)> unusable_model_file;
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

}  // namespace quillora::dictation
