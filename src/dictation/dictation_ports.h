#pragma once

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
#include "models/model_info.h"
#include "transcription/transcription_output.h"

// The neighbours a dictation reaches through small interfaces: the recorder, the speech
// engine, history, the temporary shortcuts, the per-binding contexts, and what text
// processing is given and gives back. The chunk threads and the retry helpers need only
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
};

// The temporary shortcuts of a running dictation and the pending cancel press.
class DictationShortcuts {
 public:
  virtual ~DictationShortcuts() = default;
  // The cancel and pause bindings (when their shortcut is not empty) and the action
  // bindings; registration errors are discarded.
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

}  // namespace quillora::dictation
