#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/event_sink.h"
#include "diagnostics/views.h"
#include "models/model_manager.h"
#include "settings/settings_store.h"
#include "transcription/first_pass_assessment.h"
#include "transcription/service_hooks.h"
#include "transcription/speech_engine.h"
#include "transcription/transcription_output.h"
#include "core/type_collection.h"

namespace quillora::transcription {

inline constexpr std::string_view kModelNotLoadedError = "Model is not loaded for transcription.";

// "Model not found: <id>".
std::string model_not_found_error(std::string_view id);

// Who asks for a recognition: the dictation callers load the selected model when none is
// loaded; the history callers (file import, reprocessing) need it loaded already.
enum class TranscribeCaller { Dictation, CommandMode, MeetingImport, FileImport, Reprocess };

// What get_model_load_status answers.
struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
};
OrderedJson to_json(const ModelLoadStatus& status);
// Its type description for the pages (see core/type_collection.h).
TypeRef model_load_status_type_info(TypeCollection& types);

struct TranscriptionManagerDeps {
  std::shared_ptr<models::ModelManager> models;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<EventSink> events;           // none: events are dropped
  std::shared_ptr<EngineLoader> loader;                     // none: the Parakeet loader
  const Clock* clock = nullptr;                             // none: the system clock
  // The registered coordinator, looked up on each use; none or empty: no dictation runs.
  std::function<std::shared_ptr<diagnostics::CoordinatorView>()> coordinator;
  // How often the idle watcher looks, in real time.
  std::chrono::milliseconds watch_interval{1000};
  bool start_watcher = true;
};

// Owner of the loaded speech engine. One recognition or load runs at a time (two busy
// marks under one mutex); waiters go in arrival order, a waiting load first. A running
// recognition keeps its engine to its end even when the engine is unloaded meanwhile.
class TranscriptionManager final : public diagnostics::TranscriptionView {
 public:
  static std::shared_ptr<TranscriptionManager> create(TranscriptionManagerDeps deps);
  ~TranscriptionManager() override;

  // One recognition of mono 16 kHz samples, which it only reads: waits its turn at the
  // engine, loads the selected model first when none is loaded and the caller may load,
  // then applies the vocabulary and times the words. `stop`, when given, ends the call
  // soon with speech::recognition_stopped(): at once while it waits its turn, after the
  // load when it came during its own load, and inside the engine's recognition.
  Result<TranscriptionOutput> recognize_in_turn(std::span<const float> samples,
                                                std::optional<context::AppTranscriptionContext> context = std::nullopt,
                                                TranscribeCaller caller = TranscribeCaller::Dictation,
                                                speech::StopSignal* stop = nullptr);

  // Waits for a running recognition to end on its engine, then loads `model_id`.
  Status load_model(std::string_view model_id);
  // Loads the selected local model on a thread of its own unless the cloud engine is
  // active, nothing is selected, or it is loaded or loading already.
  void start_background_load();
  // Never blocks: drops the engine (a load running now is discarded when it ends),
  // clears the current model id and the profile's active runtime model, emits "unloaded".
  void unload_model();
  // Logs why it was asked and wakes the idle watcher, which applies the unload policy.
  void maybe_unload_immediately(std::string_view reason);
  // One look of the idle watcher: unloads when a model is loaded, nothing is busy, no
  // dictation runs and the last load or recognition ended the unload timeout ago.
  bool unload_if_idle();

  std::optional<std::string> current_model_id() const;
  std::optional<models::ModelInfo> current_model_info() const;
  bool is_model_loaded() const;
  bool is_model_loading() const;
  // Why the last load of `model_id` was refused by the engine (its files, in the engine's
  // words), until a load of it succeeds; none when it was not, or another model loaded.
  std::optional<std::string> load_failure(std::string_view model_id) const;
  // For the program's end: true when a load is running or queued, which the program then
  // leaves unfinished instead of waiting for it; what that load's optimised-model cache
  // write left unfinished is removed first.
  bool abandon_running_load();
  ModelLoadStatus load_status() const;
  diagnostics::TranscriptionReading read_model_state() const override;

  void set_vocabulary_sources(std::shared_ptr<VocabularySources> sources);
  void set_custom_word_matcher(std::shared_ptr<CustomWordMatcher> matcher);

  const models::ModelManager& models() const { return *deps_.models; }

 private:
  enum class Mark { Recognizing, Loading };
  explicit TranscriptionManager(TranscriptionManagerDeps deps);

  // Waits for both marks to clear and this ticket's turn, then sets `mark`. False, with
  // nothing set and the ticket gone, when `stop` was given first (it must wake
  // `changed_` under the lock, as take_recognition_turn's watch does).
  bool acquire(std::unique_lock<std::mutex>& lock, Mark mark, const speech::StopSignal* stop = nullptr);
  void release(Mark mark);
  // What one recognition holds of the manager once its turn came.
  struct RecognitionTurn {
    std::shared_ptr<SpeechEngine> engine;
    std::string model_id;
    std::shared_ptr<VocabularySources> sources;
    std::shared_ptr<CustomWordMatcher> matcher;
  };
  // The recognizing mark and the engine; with the selected model loaded first when none
  // is and `caller` may load. On an error (a stop among them) the mark is released again.
  Result<RecognitionTurn> take_recognition_turn(const settings::AppSettings& s, TranscribeCaller caller,
                                                speech::StopSignal* stop);
  // The load itself; runs with the loading mark set and the lock released.
  Status load_locked_out(const std::string& model_id, std::unique_lock<std::mutex>& lock);
  bool dictation_active() const;
  void emit_state(page_events::ModelStateEvent event, const std::optional<std::string>& model_id,
                  const std::optional<std::string>& error);
  void set_active_runtime_model(const std::optional<std::string>& id);
  // With the lock held: drops the engine and its id, and makes a load under way discard
  // its engine. The id it had.
  std::optional<std::string> drop_engine_locked();
  // Without the lock, after drop_engine_locked: wakes the waiters and tells the world;
  // `what` names the model in the log ("speech model", "idle speech model").
  void announce_unload(const std::optional<std::string>& old_id, std::string_view what);
  void watch();

  TranscriptionManagerDeps deps_;
  const Clock& clock_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool recognizing_ = false;
  bool loading_ = false;
  struct Ticket {
    uint64_t id;
    Mark mark;
  };
  std::deque<Ticket> waiting_;
  uint64_t next_ticket_ = 0;
  size_t pending_background_loads_ = 0;
  uint64_t unload_generation_ = 0;
  std::optional<std::string> current_model_id_;
  std::shared_ptr<SpeechEngine> engine_;
  struct LoadFailure {
    std::string model_id;
    std::string reason;
  };
  std::optional<LoadFailure> load_failure_;
  int64_t last_activity_ms_ = 0;
  std::shared_ptr<VocabularySources> vocabulary_sources_;
  std::shared_ptr<CustomWordMatcher> matcher_;

  bool stopping_ = false;
  bool wake_watcher_ = false;
  std::condition_variable watcher_cv_;
  std::thread watcher_;
  struct Loader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loader> loaders_;  // background loads; finished ones are joined when the next starts
  // The optimised-model cache folder of the load that runs; empty while none does.
  std::filesystem::path loading_cache_dir_;
};

}  // namespace quillora::transcription
