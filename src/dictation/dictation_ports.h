#pragma once

#include <filesystem>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "core/result.h"
#include "diagnostics/pipeline_profiler.h"
#include "dictation/recording_source.h"
#include "history/history_manager.h"
#include "insertion/text_insertion_dispatch.h"
#include "llm/llm_client.h"
#include "models/model_info.h"
#include "transcription/transcription_output.h"

// The neighbours a dictation reaches through small interfaces: the recorder, the speech
// engine, history, the temporary shortcuts, the per-binding contexts, the text stages and
// where the text goes. The chunk threads and the retry helpers need only
// the engine, so they include this and not the pipeline.
namespace quillora::dictation {

// The recording manager as the dictation uses it.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  virtual bool try_start_recording(const std::string& binding_id) = 0;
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
  // stop_recording, saying where its samples start.
  virtual std::optional<KeptRecording> stop_recording_kept(const std::string& binding_id) {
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
  virtual Result<transcription::TranscriptionOutput> transcribe(std::vector<float> samples,
                                                                std::optional<context::AppTranscriptionContext> ctx) = 0;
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
  // A dictation that cannot start for a reason the user must fix (code, message): the
  // overlay's error state and the main window.
  virtual void show_start_error(const std::string& code, const std::string& message) = 0;
  virtual void play_sound(FeedbackSound sound) = 0;
  // Agent mode's answer panel.
  virtual void show_agent_overlay() = 0;
};

// What text processing is given and gives back.
struct TextRequest {
  std::string transcription;
  std::vector<float> samples;
  std::optional<std::string> drift_language;
  std::shared_ptr<diagnostics::SharedProfiler> profile;
  uint64_t operation_id = 0;
  // The telemetry records' session id: the operation id of a single-shot dictation.
  uint64_t telemetry_session_id = 0;
  std::optional<context::AppTranscriptionContext> app_context;
  std::optional<uint8_t> selected_action;
  bool post_process = false;
};
struct TextResult {
  std::string final_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> prompt;
};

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

}  // namespace quillora::dictation
