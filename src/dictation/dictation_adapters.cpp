/*
 * Puts the application's managers behind the small ports that the dictation pipeline and the
 * shortcut handler call. Most calls are passed straight on; the work lies in turning the
 * recorder's results into the port's own types, marking recognition calls as dictation and
 * splitting a history entry into its parts. Adapters share ownership of the managers they hold, so
 * a manager lives at least as long as its adapter. The overlay, the insertion services and the
 * note targets are instead asked for through a callback at each use, so they may come and go while
 * the adapter stays.
 */
#include "dictation/dictation_adapters.h"

#include "audio/recording_manager.h"
#include "history/history_manager.h"
#include "insertion/app_context_state.h"
#include "insertion/recording_overlay.h"
#include "transcription/transcription_manager.h"

namespace quillora::dictation {

namespace {

// Translates the audio types where samples come back with their position in the recording; the
// other calls keep the manager's arguments and results as they are.
class ManagerRecorder final : public DictationRecorder {
 public:
  explicit ManagerRecorder(std::shared_ptr<audio::AudioRecordingManager> m) : m_(std::move(m)) {}
  bool try_start_recording(const std::string& binding_id,
                           std::optional<std::chrono::steady_clock::time_point> pressed_at) override {
    return m_->try_start_recording(binding_id, pressed_at);
  }
  std::optional<std::string> last_start_error() override { return m_->last_error(); }
  std::optional<std::vector<float>> stop_recording(const std::string& binding_id) override {
    return m_->stop_recording(binding_id);
  }
  void cancel_recording() override { m_->cancel_recording(); }
  void apply_mute() override { m_->apply_mute(); }
  void remove_mute() override { m_->remove_mute(); }
  bool microphone_stream_open() override { return m_->is_open(); }
  RecordingLook snapshot_recording(uint64_t from_sample) override {
    auto look = m_->snapshot_active_recording(from_sample);
    RecordingLook out;
    // The outcomes are matched by name, so the two enums may order their values differently. An
    // outcome added to the manager needs a case here too, or the port keeps its default value.
    switch (look.outcome) {
      case audio::ActiveRecordingSnapshot::Outcome::Taken:
        out.outcome = RecordingLook::Outcome::Taken;
        break;
      case audio::ActiveRecordingSnapshot::Outcome::NoRecording:
        out.outcome = RecordingLook::Outcome::NoRecording;
        break;
      case audio::ActiveRecordingSnapshot::Outcome::NoRecorder:
        out.outcome = RecordingLook::Outcome::NoRecorder;
        break;
    }
    // Samples and positions are handed over whatever the outcome, so the caller has to look at the
    // outcome first. The samples are moved, since look is not used again.
    out.samples = std::move(look.snapshot.samples);
    out.first_sample = look.snapshot.first_sample;
    out.total_samples = look.snapshot.total_samples;
    return out;
  }
  // An empty result from the manager stays empty, which keeps "nothing stopped" apart from a
  // recording with no samples.
  std::optional<KeptRecording> stop_recording_kept(
      const std::string& binding_id, std::optional<std::chrono::steady_clock::time_point> released_at) override {
    auto stopped = m_->stop_recording_kept(binding_id, released_at);
    if (!stopped) return std::nullopt;
    // Filled by position, so the order of the fields in KeptRecording matters here.
    return KeptRecording{std::move(stopped->samples), stopped->first_sample};
  }

 private:
  std::shared_ptr<audio::AudioRecordingManager> m_;
};

// Gives the pipeline the shared transcription manager; errors from recognition and loading go back
// unchanged.
class ManagerEngine final : public DictationEngine {
 public:
  explicit ManagerEngine(std::shared_ptr<transcription::TranscriptionManager> m) : m_(std::move(m)) {}
  bool is_model_loaded() override { return m_->is_model_loaded(); }
  void start_background_load() override { m_->start_background_load(); }
  std::optional<std::string> current_model_id() override { return m_->current_model_id(); }
  std::optional<models::ModelInfo> current_model_info() override { return m_->current_model_info(); }
  Result<transcription::TranscriptionOutput> recognize_speech(
      std::span<const float> samples, std::optional<context::AppTranscriptionContext> ctx) override {
    // The caller is fixed as Dictation, so every recognition made through this port, retries of a
    // chunk included, reaches the manager under that mark. The samples are only a view, and the
    // caller must keep the audio alive during the call.
    return m_->recognize_in_turn(samples, std::move(ctx), transcription::TranscribeCaller::Dictation);
  }
  Status load_model(const std::string& model_id) override { return m_->load_model(model_id); }
  void maybe_unload_immediately(std::string_view context) override { m_->maybe_unload_immediately(context); }

 private:
  std::shared_ptr<transcription::TranscriptionManager> m_;
};

// Joins two sources: the detect function finds the current application, and the shared state keeps
// what was found for each binding.
class StateContexts final : public DictationContexts {
 public:
  StateContexts(std::shared_ptr<insertion::AppContextState> s,
                std::function<std::optional<context::AppTranscriptionContext>()> detect)
      : s_(std::move(s)), detect_(std::move(detect)) {}
  // Detecting stores nothing by itself; the caller passes the result to record_context or
  // push_recent to keep it.
  std::optional<context::AppTranscriptionContext> detect_app_context() override {
    // Calling an empty std::function throws, so a missing detector is answered with no context.
    return detect_ ? detect_() : std::nullopt;
  }
  void record_context(const std::string& b, const context::AppTranscriptionContext& c) override {
    s_->record_context(b, c);
  }
  std::optional<context::AppTranscriptionContext> context_for_binding(const std::string& b) override {
    return s_->context_for_binding(b);
  }
  void remove_context(const std::string& b) override { s_->remove_context(b); }
  void push_recent(const context::AppTranscriptionContext& c) override { s_->push_recent(c); }

 private:
  std::shared_ptr<insertion::AppContextState> s_;
  std::function<std::optional<context::AppTranscriptionContext>()> detect_;
};

class ManagerHistory final : public DictationHistory {
 public:
  explicit ManagerHistory(std::shared_ptr<history::HistoryManager> m) : m_(std::move(m)) {}
  // The status goes back untouched because the pipeline searches its error message for the signs
  // of a full disk.
  Status save_transcription(TranscriptionToSave entry) override {
    return m_->save_transcription(entry.samples, entry.saved);
  }
  // One level above the recordings, so "/data/recordings" gives "/data". The pipeline shows this
  // path when space runs out, and puts a general phrase in its place if it is empty.
  std::filesystem::path folder() const override { return m_->recordings_dir().parent_path(); }

 private:
  std::shared_ptr<history::HistoryManager> m_;
};

// Asks for its services at each call and keeps none between calls, so no paste or append works
// with services from an earlier one.
class DesktopOutput final : public DictationOutput {
 public:
  DesktopOutput(std::function<std::optional<insertion::InsertionServices>()> insertion,
                std::function<std::optional<meetings::DocumentDictation>()> documents)
      : insertion_(std::move(insertion)), documents_(std::move(documents)) {}
  // Once dispatched, the operation id and after_paste belong to the insertion, which is why the
  // pipeline does not close the operation itself when it has this port. Without services
  // after_paste is not run either.
  void insert_text(uint64_t operation_id, std::string text, std::shared_ptr<diagnostics::SharedProfiler> profile,
                   insertion::AfterPaste after_paste) override {
    if (auto services = insertion_())
      insertion::dispatch_text_insertion(std::move(*services), operation_id, std::move(text), std::move(profile),
                                         std::move(after_paste));
  }
  void append_to_note(const std::string& text) override {
    if (auto to = documents_()) meetings::append_transcription_to_note(*to, text);
  }
  void append_to_meeting(const std::string& text) override {
    if (auto to = documents_()) meetings::append_transcription_to_meeting(*to, text);
  }

 private:
  std::function<std::optional<insertion::InsertionServices>()> insertion_;
  std::function<std::optional<meetings::DocumentDictation>()> documents_;
};

}  // namespace

// A null manager gives a null port rather than an adapter that would fail on its first call; the
// pipeline's history save returns early on a null port.
std::shared_ptr<DictationHistory> make_dictation_history(std::shared_ptr<history::HistoryManager> manager) {
  if (!manager) return nullptr;
  return std::make_shared<ManagerHistory>(std::move(manager));
}

// Both functions must be callable, since the adapter calls them without a test. They may return
// nothing at any time.
std::shared_ptr<DictationOutput> make_dictation_output(std::function<std::optional<insertion::InsertionServices>()> insertion,
                                                       std::function<std::optional<meetings::DocumentDictation>()> documents) {
  return std::make_shared<DesktopOutput>(std::move(insertion), std::move(documents));
}

std::shared_ptr<DictationRecorder> make_dictation_recorder(std::shared_ptr<audio::AudioRecordingManager> manager) {
  if (!manager) return nullptr;
  return std::make_shared<ManagerRecorder>(std::move(manager));
}

std::shared_ptr<DictationEngine> make_dictation_engine(std::shared_ptr<transcription::TranscriptionManager> manager) {
  if (!manager) return nullptr;
  return std::make_shared<ManagerEngine>(std::move(manager));
}

// The state is required, but detect may be empty: recording and looking up contexts then still
// work, and detection finds nothing.
std::shared_ptr<DictationContexts> make_dictation_contexts(
    std::shared_ptr<insertion::AppContextState> state,
    std::function<std::optional<context::AppTranscriptionContext>()> detect) {
  if (!state) return nullptr;
  return std::make_shared<StateContexts>(std::move(state), std::move(detect));
}

// The manager must not be null, because the adapter is built without a test and both of its calls
// go straight through the pointer.
std::shared_ptr<RecordingControl> make_recording_control(std::shared_ptr<audio::AudioRecordingManager> manager) {
  class ManagerControl final : public RecordingControl {
   public:
    explicit ManagerControl(std::shared_ptr<audio::AudioRecordingManager> m) : m_(std::move(m)) {}
    bool recording_in_progress() override { return m_->is_recording(); }
    bool toggle_pause() override { return m_->toggle_pause(); }

   private:
    std::shared_ptr<audio::AudioRecordingManager> m_;
  };
  return std::make_shared<ManagerControl>(std::move(manager));
}

// The overlay is looked up at each notice, so the notifier can be built before an overlay exists
// and does not keep one alive between notices.
std::shared_ptr<OverlayNotifier> make_overlay_notifier(
    std::function<std::shared_ptr<insertion::RecordingOverlay>()> overlay) {
  class Notifier final : public OverlayNotifier {
   public:
    explicit Notifier(std::function<std::shared_ptr<insertion::RecordingOverlay>()> o) : overlay_(std::move(o)) {}
    void emit_overlay_paused(bool paused) override {
      // Covers both an empty function and a null overlay. The local shared pointer holds the
      // overlay until emit_paused returns, even if its owner lets go meanwhile.
      if (auto o = overlay_ ? overlay_() : nullptr) o->emit_paused(paused);
    }

   private:
    std::function<std::shared_ptr<insertion::RecordingOverlay>()> overlay_;
  };
  return std::make_shared<Notifier>(std::move(overlay));
}

}  // namespace quillora::dictation
