/*
 * Runs a DictationPipeline from key press to paste, cancel or failure, with fakes in place of the
 * microphone, speech engine, history, tray, screen and text stages. The fakes write to one shared
 * journal, while events sent to the recorder sink carry the lifecycle, runtime errors and
 * profiles; tests compare both with exact strings. A stop only queues the transcription task on a
 * manual executor, so a test must run that executor before it can see a transcript. Settings and
 * fakes live in the fixture and survive a repeated SetUp, which replaces the coordinator and the
 * pipeline. Later fixtures add real chunking threads, French duration routes and agent mode, and
 * plain tests cover the free helper functions.
 */
#include "dictation/dictation_pipeline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "diagnostics/parakeet_quality.h"
#include "lifecycle_trail.h"
#include "diagnostics/telemetry.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_text_language.h"
#include "transcription/first_pass_assessment.h"
#include "settings/settings_store.h"
#include "test_support/account_service.h"
#include "test_support/event_recorder.h"
#include "test_support/local_http_server.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

using S = TranscriptionLifecycleState;

// Every fake appends what it was asked to one list, so tests can check the order.
struct Journal {
  // Chunked sessions call the engine from their own threads while the test thread polls has(), so
  // add, has and count take this lock. Tests that read or clear calls directly bypass it and must
  // do so when no session thread can still add.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  // Compares whole strings, so asking for "engine.transcribe 0" is not satisfied by
  // "engine.transcribe 32000". An assertion must spell out the arguments a fake joins to its call
  // name.
  bool has(const std::string& c) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  }
  // The count runs over the whole journal, across repeated dictations. A looping test therefore
  // clears the journal, subtracts an earlier count or expects a growing total.
  size_t count(const std::string& c) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), c));
  }
};

// 16 kHz speech stand-in: a tone of the given length and level.
std::vector<float> tone(double seconds, float level) {
  // The product is cut to a whole number of samples: 2.0 s gives 32000, 1.75 s gives 28000. These
  // sizes return in the engine's journal lines and in the history entries.
  std::vector<float> out(static_cast<size_t>(seconds * 16000));
  // A step of 0.05 radians makes one period about 126 samples long, so even a short tone swings
  // close to the full level on both sides. A level of 0 gives pure silence.
  for (size_t i = 0; i < out.size(); ++i) out[i] = level * static_cast<float>(std::sin(i * 0.05));
  return out;
}

// Keeps two separate recordings: samples is what a stop hands over, live_ is what a snapshot sees
// before that. A test can make them differ, as a real recording grows between the last look and
// the stop.
class FakeRecorder final : public DictationRecorder {
 public:
  explicit FakeRecorder(Journal& j) : j_(j) {}
  // Returned after the journal entry and the hook, so a refused start still shows "recorder.start"
  // in the journal.
  bool start_ok = true;
  std::optional<std::string> start_error;
  // A stop returns a copy and leaves this in place, so a loop can dictate many times without
  // setting it again. No value and an empty vector are both allowed, and stand for two ways of
  // delivering nothing.
  std::optional<std::vector<float>> samples = tone(2.0, 0.3f);
  std::function<void()> during_start;
  // Overwritten by each start, also with no value, so it tells about the latest start and not
  // about the first one that had a time.
  std::optional<std::chrono::steady_clock::time_point> pressed_at;
  bool try_start_recording(const std::string& b, std::optional<std::chrono::steady_clock::time_point> at) override {
    j_.add("recorder.start " + b);
    pressed_at = at;
    // The hook runs before the start has returned, while the operation is still preparing the
    // microphone. A cancel made from here hits the pipeline in the middle of its own start.
    if (during_start) during_start();
    return start_ok;
  }
  std::optional<std::string> last_start_error() override { return start_error; }
  std::optional<std::vector<float>> stop_recording(const std::string& b) override {
    j_.add("recorder.stop " + b);
    // The live recording ends before the samples are handed over, so a dispatcher that looks after
    // the stop finds no recording instead of a stale one.
    end_live();
    return samples;
  }
  void cancel_recording() override {
    j_.add("recorder.cancel");
    end_live();
  }
  // The recording a chunked dictation's dispatcher sees while it runs; none: no recording.
  void set_live(std::optional<std::vector<float>> audio) {
    std::lock_guard lock(live_mutex_);
    live_ = std::move(audio);
  }
  std::function<void()> on_end;  // called when the recording stops or is cancelled
  // Gives the samples from position from to the end, together with the total length. With 20000
  // live samples, from 16000 yields 4000 samples; from 25000 is pulled back to 20000 and yields
  // none. Without a live recording the look keeps its default values.
  RecordingLook snapshot_recording(uint64_t from) override {
    std::lock_guard lock(live_mutex_);
    RecordingLook look;
    if (!live_) return look;
    look.outcome = RecordingLook::Outcome::Taken;
    // The clamp keeps the iterator below from running past the end of the vector when the caller
    // asks beyond what has been recorded.
    look.first_sample = std::min<uint64_t>(from, live_->size());
    look.total_samples = live_->size();
    look.samples.assign(live_->begin() + static_cast<std::ptrdiff_t>(look.first_sample), live_->end());
    return look;
  }
  void apply_mute() override { j_.add("mute"); }
  void remove_mute() override { j_.add("unmute"); }
  bool microphone_stream_open() override { return false; }

 private:
  // set_live takes and releases live_mutex_ before on_end is called. The callback thus runs
  // without the lock and may wake a thread that goes on to take a snapshot.
  void end_live() {
    set_live(std::nullopt);
    if (on_end) on_end();
  }
  Journal& j_;
  std::mutex live_mutex_;
  std::optional<std::vector<float>> live_;
};

// Answers in a fixed order: it journals the call, runs during_transcribe, then uses answer if one
// is set and result otherwise. In chunked tests it is called from session threads, so what a hook
// touches must bear that.
class ScriptedEngine final : public DictationEngine {
 public:
  explicit ScriptedEngine(Journal& j) : j_(j) {}
  // No value means that no model is loaded as far as the id and info are concerned. It is
  // independent of loaded, which a test sets to play a model that is still on its way.
  std::optional<std::string> model = "parakeet-tdt-0.6b-v3-int8";
  Result<transcription::TranscriptionOutput> result = transcription::TranscriptionOutput{"hello world", {}, {}, {}, {}, {}};
  // Runs before result is read, so it may replace result for the current call, block the call on a
  // gate, or cancel the dictation from inside the transcription.
  std::function<void()> during_transcribe;
  // Answers by the audio's length when set.
  std::function<Result<transcription::TranscriptionOutput>(size_t samples)> answer;
  // Atomic because a test flips it while a thread of the pipeline may be asking whether the model
  // has finished loading.
  std::atomic<bool> loaded{true};
  bool is_model_loaded() override { return loaded; }
  void start_background_load() override { j_.add("engine.load"); }
  std::optional<std::string> current_model_id() override { return model; }
  std::optional<models::ModelInfo> current_model_info() override {
    if (!model) return std::nullopt;
    models::ModelInfo info;
    info.id = *model;
    // Any id other than the int8 Parakeet one is named "Whisper Small", which is enough for the
    // fallback test to tell which model was current when a profile was made.
    info.name = *model == "parakeet-tdt-0.6b-v3-int8" ? "Parakeet V3" : "Whisper Small";
    return info;
  }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    // Journalled before the hook, so a test can wait for this line and know that the engine is
    // inside the call, even while a gate still holds it there.
    j_.add(fmt::format("engine.transcribe {}", samples.size()));
    const size_t n = samples.size();
    if (during_transcribe) during_transcribe();
    if (answer) return answer(n);
    return result;
  }
  // Succeeds whatever the id and makes it the current model, so a switch to a fallback and the way
  // back both show in model and in the journal. It leaves loaded unchanged.
  Status load_model(const std::string& id) override {
    j_.add("engine.load_model " + id);
    model = id;
    return ok();
  }
  void maybe_unload_immediately(std::string_view ctx) override { j_.add(fmt::format("engine.unload_check {}", ctx)); }

 private:
  Journal& j_;
};

// Keeps the saved entries with their samples, so tests can check that the audio survived even
// where the text is empty.
class RecordingHistory final : public DictationHistory {
 public:
  std::vector<TranscriptionToSave> entries;
  std::optional<std::string> refusal;  // when set, every save fails with it
  Status save_transcription(TranscriptionToSave e) override {
    // The refusal is looked at first, so a refused save adds nothing to entries and their number
    // equals the number of successful saves.
    if (refusal) return fail(*refusal);
    entries.push_back(std::move(e));
    return ok();
  }
  // A fixed path: the message about a full disk quotes it, and nothing in these fakes writes
  // there.
  std::filesystem::path folder() const override { return "/data/quillora"; }
};

// Holds no state of its own. Whether a key that was taken is given back again is read from the
// journal lines alone.
class Shortcuts final : public DictationShortcuts {
 public:
  explicit Shortcuts(Journal& j) : j_(j) {}
  void register_cancel_shortcut() override { j_.add("shortcuts.register_cancel"); }
  void register_temporary_shortcuts() override { j_.add("shortcuts.register"); }
  void unregister_cancel_shortcut() override { j_.add("shortcuts.unregister_cancel"); }
  void unregister_pause_shortcut() override { j_.add("shortcuts.unregister_pause"); }
  void unregister_action_shortcuts() override { j_.add("shortcuts.unregister_actions"); }
  void reset_cancel_confirmation() override { j_.add("shortcuts.reset_cancel"); }

 private:
  Journal& j_;
};

// One context per binding plus the list of recent ones. The per-binding map is what the pipeline's
// clean-up must empty, without removing what a later dictation stored under the same binding.
class Contexts final : public DictationContexts {
 public:
  // Each detection takes the next number, so contexts that are otherwise alike compare as
  // different: the first dictation gets 1, the one after it gets 2.
  uint64_t next_detection = 1;
  std::map<std::string, context::AppTranscriptionContext> by_binding;
  std::vector<context::AppTranscriptionContext> recent;
  std::optional<context::AppTranscriptionContext> detect_app_context() override {
    context::AppTranscriptionContext c;
    c.process_name = "editor";
    c.detected_at_ms = next_detection++;
    return c;
  }
  // A second dictation on the same binding replaces the first one's context, which is the
  // situation the abort guard test builds.
  void record_context(const std::string& b, const context::AppTranscriptionContext& c) override { by_binding[b] = c; }
  // Returns a copy, so a test can hold on to it and compare it with the map after the pipeline has
  // changed the entry.
  std::optional<context::AppTranscriptionContext> context_for_binding(const std::string& b) override {
    auto it = by_binding.find(b);
    if (it == by_binding.end()) return std::nullopt;
    return it->second;
  }
  void remove_context(const std::string& b) override { by_binding.erase(b); }
  void push_recent(const context::AppTranscriptionContext& c) override { recent.push_back(c); }
};

class Tray final : public insertion::TrayIconPort {
 public:
  explicit Tray(Journal& j) : j_(j) {}
  // Any state besides Idle and Recording is journalled as "tray Transcribing".
  void change_tray_icon(insertion::TrayIconState s) override {
    j_.add(s == insertion::TrayIconState::Idle ? "tray Idle"
           : s == insertion::TrayIconState::Recording ? "tray Recording"
                                                       : "tray Transcribing");
  }

 private:
  Journal& j_;
};

// The text stages: the transcript with a full stop; agent mode's answer as the test sets it.
class Text final : public DictationText {
 public:
  explicit Text(Journal& j) : j_(j) {}
  std::vector<std::string> session_glossary() override { return {}; }
  bool local_llm_installed() override { return installed; }
  void start_local_llm() override { j_.add("local llm start"); }
  // Adds a full stop without looking at the text, so a pasted string shows that it passed through
  // this stage: "hello world" becomes "hello world.", and a text that already ends in one gets a
  // second.
  TextResult process_text(const TextRequest& r) override {
    j_.add("process_text " + r.transcription);
    // Kept apart from the journal because it changes with each dictation; tests compare it with
    // the operation id.
    identity = r.telemetry_session_id;
    last_request = r;
    return TextResult{r.transcription + ".", std::nullopt, std::nullopt};
  }
  // Journals the provider, key, model and question before answering, so one line shows what would
  // have been sent. The checks inside report to the running test from the middle of the request.
  llm::ChatResult agent_chat(const settings::PostProcessProvider& p, const std::string& key, const std::string& model,
                             const std::string& question, const std::string& system) override {
    j_.add(fmt::format("chat {} key={} model={} q={}", p.id, key, model, question));
    // rfind with position 0 can match at the very start only, so this is a prefix test: the rest
    // of the system prompt may change without touching it.
    EXPECT_EQ(system.rfind("You are a helpful voice AI assistant", 0), 0u);
    // No new dictation may start while the question is out.
    EXPECT_EQ(coordinator->snapshot().lifecycle_state, TranscriptionLifecycleState::transcribing);
    return chat_result;
  }
  bool installed = false;
  uint64_t identity = 0;
  TextRequest last_request;
  // Three outcomes fit in here: a text, an empty optional for a request that succeeded without a
  // reply, and an error. The agent test uses all three.
  llm::ChatResult chat_result = std::optional<std::string>("It is sunny.");
  // Must be the coordinator the pipeline runs on, since agent_chat reads its state through this
  // pointer. SetUp assigns it again each time it makes a new one.
  std::shared_ptr<TranscriptionCoordinator> coordinator;

 private:
  Journal& j_;
};

// The paste closes the operation as the real one does, then runs what follows it.
class Output final : public DictationOutput {
 public:
  explicit Output(Journal& j) : j_(j) {}
  // Plays the whole end of a dictation in one call: it keeps the profile, moves the operation
  // through pasting to completed and runs the follow-up. No real paste and no delay are involved,
  // so the operation is closed when this returns.
  void insert_text(uint64_t op, std::string text, std::shared_ptr<diagnostics::SharedProfiler> profile,
                   insertion::AfterPaste after) override {
    j_.add("insert " + text);
    // The profile is shared and not copied, so steps added by the follow-up or by the task after
    // the paste are visible to the test as well.
    pasted_profile = profile;
    // Pasting has to be marked before the operation is completed, because the expected trail holds
    // "pasting:pasting" right before "completed:pasted".
    coordinator->mark_pasting(op);
    coordinator->complete_operation(op, "pasted");
    // The follow-up may be empty, and calling an empty std::function would throw.
    if (after) after();
  }
  // The brackets make an empty text visible: a silent note segment is journalled as "note []",
  // which differs from no call at all.
  void append_to_note(const std::string& t) override { j_.add("note [" + t + "]"); }
  void append_to_meeting(const std::string& t) override { j_.add("meeting [" + t + "]"); }
  std::shared_ptr<diagnostics::SharedProfiler> pasted_profile;
  std::shared_ptr<TranscriptionCoordinator> coordinator;

 private:
  Journal& j_;
};

// Errors and notices are kept as pairs of code and message, so a test can compare the exact
// wording and the number of times the user was told. Overlay changes and sounds go to the journal,
// where their order counts.
class Screen final : public DictationFeedback {
 public:
  explicit Screen(Journal& j) : j_(j) {}
  void show_overlay(const std::string& state) override { j_.add("overlay " + state); }
  void hide_overlay() override { j_.add("overlay hidden"); }
  void show_cancelled() override { j_.add("overlay cancelled"); }
  void show_start_error(const std::string& code, const std::string& message) override {
    start_errors.emplace_back(code, message);
    j_.add("overlay error");
  }
  void play_sound(FeedbackSound f) override { j_.add(f == FeedbackSound::Start ? "sound start" : "sound stop"); }
  void show_agent_overlay() override { j_.add("agent overlay"); }
  void show_notice(const std::string& code, const std::string& message) override { notices.emplace_back(code, message); }
  std::vector<std::pair<std::string, std::string>> start_errors;
  std::vector<std::pair<std::string, std::string>> notices;

 private:
  Journal& j_;
};

// Wires the fakes to one coordinator and one pipeline. A test that needs a different set of
// services takes services(), changes some fields and builds its own pipeline, which then shares
// the same journal, sink and store.
class Pipeline : public ::testing::Test {
 protected:
  // Tests call this again inside a loop to get a coordinator with no past. It puts back the engine
  // mode, the selected model and the microphone; other settings, the journal, the sink, the
  // history and the hooks keep what the last round left, so the loops clear what they compare.
  void SetUp() override {
    ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
      s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
      s.selected_model = "parakeet-tdt-0.6b-v3-int8";
      s.selected_microphone = "USB Mic";
    }));
    CoordinatorServices cs;
    cs.observability.events = sink;
    // The coordinator asks for this check when an operation ends; the "unload " prefix keeps it
    // apart from the engine's own "engine.unload_check" line.
    cs.unload_check = [this](std::string_view c) { journal.add(fmt::format("unload {}", c)); };
    coordinator = TranscriptionCoordinator::create(std::move(cs), false);
    // Both fakes act on the coordinator themselves. If they kept the one from an earlier SetUp, a
    // paste would close an operation there and leave the current one open.
    text_port->coordinator = output_port->coordinator = coordinator;
    pipeline = std::make_shared<DictationPipeline>(services());
  }

  // Every neighbour as a fake.
  DictationServices services() {
    // Returns a new set on each call, but most ports in it are the fixture's own objects. The
    // shortcuts and the tray are made afresh, which makes no difference since their calls end in
    // the same journal.
    DictationServices s;
    s.runtime.coordinator = coordinator;
    s.runtime.settings = store;
    s.runtime.observability.events = sink;
    s.capture.recorder = recorder;
    s.speech.engine = engine;
    s.output.history = history;
    s.capture.shortcuts = std::make_shared<Shortcuts>(journal);
    s.capture.contexts = contexts;
    // Knows one id and answers nothing for others, which is how a model missing from the catalog
    // is played. The lambda reads downloaded when it is asked, so a test can change the flag after
    // the pipeline was built. Japanese is not among the languages, which the fallback test relies
    // on.
    s.speech.model_info = [this](const std::string& id) -> std::optional<models::ModelInfo> {
      if (id != "parakeet-tdt-0.6b-v3-int8") return std::nullopt;
      models::ModelInfo info;
      info.id = id;
      info.name = "Parakeet V3";
      info.is_downloaded = downloaded;
      info.supported_languages = {"en", "fr", "de"};
      return info;
    };
    // Looks at the fixture's fallback on each call, so a finder assigned later still takes effect.
    // While it is empty the answer is that no other model fits.
    s.speech.fallback_model = [this](const std::string& language, bool translation,
                                     const std::string& exclude) -> std::optional<models::ModelInfo> {
      return fallback ? fallback(language, translation, exclude) : std::nullopt;
    };
    s.speech.refresh_startup_warmup = [this](const std::string& r) { journal.add("warmup " + r); };
    s.feedback.tray = std::make_shared<Tray>(journal);
    s.feedback.screen = screen;
    s.text = text_port;
    s.output.text = output_port;
    s.runtime.async = async;
    // The handle and the flag are shared with the test, which can put a session or a flag into
    // them by hand. No chunking parameters are given here; the chunked fixture adds them.
    s.capture.chunking = chunking;
    s.capture.worker_cancel = worker_cancel;
    return s;
  }

  std::vector<std::string> lifecycle() const { return lifecycle_trail(*sink); }
  std::vector<OrderedJson> events(const std::string& name) const { return sink->payloads(name); }
  // Reads the steps from the latest "pipeline-profile" event and returns an empty list when there
  // was none. Failure tests use this, while tests of a successful dictation look mainly at the
  // profile handed to the paste.
  std::vector<std::string> profile_steps() const {
    auto profiles = events("pipeline-profile");
    std::vector<std::string> out;
    if (profiles.empty()) return out;
    for (const auto& step : profiles.back()["steps"]) out.push_back(step["step"].get<std::string>());
    return out;
  }
  // The whole road: start, stop, task.
  void dictate(const std::string& binding = "transcribe") {
    // The start and the stop work at once, while the task waits in the executor until run_pending.
    // A test that has to act between these stages calls them one by one instead of using this
    // helper.
    pipeline->start_dictation(binding, std::nullopt);
    pipeline->stop_dictation(binding, false);
    async->run_pending();
  }

  // Declared before the store, and members are destroyed in reverse order, so the folder is still
  // there for as long as the fixture's own reference keeps the store alive.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<test_support::EventRecorder> sink = std::make_shared<test_support::EventRecorder>();
  // The fakes hold a plain reference to the journal. It is declared before them so that it is
  // built first and destroyed after them.
  Journal journal;
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(journal);
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(journal);
  std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
  std::shared_ptr<Contexts> contexts = std::make_shared<Contexts>();
  // Holds queued tasks until a test runs them on its own thread, one at a time or all together.
  // That makes the time between a stop and its transcription a place where a test can act.
  std::shared_ptr<ManualExecutor> async = std::make_shared<ManualExecutor>();
  std::shared_ptr<TranscriptionCoordinator> coordinator;
  std::shared_ptr<DictationPipeline> pipeline;
  std::shared_ptr<Screen> screen = std::make_shared<Screen>(journal);
  std::shared_ptr<Text> text_port = std::make_shared<Text>(journal);
  std::shared_ptr<Output> output_port = std::make_shared<Output>(journal);
  bool downloaded = true;
  FallbackFinder fallback;
  std::shared_ptr<ActiveChunkingHandle> chunking = std::make_shared<ActiveChunkingHandle>();
  std::shared_ptr<ActiveWorkerCancelFlag> worker_cancel = std::make_shared<ActiveWorkerCancelFlag>();
};

// The local language-model server is warmed up at the start only for a dictation that may
// ask it, and only when it is installed: the start never installs anything.
TEST_F(Pipeline, TheStartWarmsTheLocalServerOnlyWhenInstalledAndWanted) {
  // Started is expected when the server is installed and at least one of the two settings wants
  // it. The third row has it installed with neither setting on; the fourth has both settings on
  // and nothing installed.
  struct Case {
    bool post_process, auto_mode, installed, started;
  } cases[] = {{true, false, true, true},
               {false, true, true, true},
               {false, false, true, false},
               {true, true, false, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& a) {
      a.post_process_enabled = c.post_process;
      a.llm_auto_mode = c.auto_mode;
    }));
    text_port->installed = c.installed;
    // The journal is not cleared between the rows, so the new starts are the difference between
    // two counts.
    const size_t before = journal.count("local llm start");
    dictate();
    EXPECT_EQ(journal.count("local llm start") - before, c.started ? 1u : 0u)
        << c.post_process << c.auto_mode << c.installed;
  }
}

// The reference run for a plain dictation. It checks the state after each call, then the trail of
// states, the order of the side effects, the history entry, the profile and the clean-up of the
// context.
TEST_F(Pipeline, ADictationRecordsTranscribesPastesAndKeepsItsHistoryEntry) {
  // The moment the key went down reaches the recorder, which records from then on.
  const auto pressed_at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(123'456));
  pipeline->start_dictation("transcribe", pressed_at);
  EXPECT_EQ(recorder->pressed_at, pressed_at);
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::recording);
  EXPECT_TRUE(contexts->context_for_binding("transcribe"));
  pipeline->stop_dictation("transcribe", true);
  // The stop returns with the operation still stopping; transcribing begins when the queued task
  // runs below.
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::stopping);
  async->run_pending();

  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"preparing_microphone:preparing-microphone",
                                                    "recording:recording-started", "stopping:recording-stopping",
                                                    "transcribing:transcribing", "pasting:pasting", "completed:pasted"}));
  // The cancel key is taken first of all, before the overlay and the microphone.
  const std::vector<std::string> order = {"shortcuts.register_cancel", "overlay recording", "engine.load", "sound start", "recorder.start transcribe",
                                          "mute", "shortcuts.register", "tray Recording", "unmute",
                                          "recorder.stop transcribe", "sound stop", "tray Transcribing",
                                          "engine.transcribe 32000", "process_text hello world",
                                          "insert hello world."};
  // Walks the journal once and moves on when the next expected call turns up. Other calls in
  // between are allowed, but a call that came too early is not found again, so at stays short of
  // the end.
  size_t at = 0;
  for (const auto& c : journal.calls)
    if (at < order.size() && c == order[at]) ++at;
  // On a miss, at points to the first expected call that was not found, and that one is named. The
  // min keeps the index inside the list.
  EXPECT_EQ(at, order.size()) << "missing or out of order: " << order[std::min(at, order.size() - 1)];
  ASSERT_EQ(history->entries.size(), 1u);
  // The transcript is kept as the engine gave it, without the full stop that the text stage added
  // for the paste.
  EXPECT_EQ(history->entries[0].saved.transcription_text, "hello world");
  EXPECT_EQ(history->entries[0].samples.size(), 32000u);
  EXPECT_EQ(history->entries[0].saved.model_name, "Parakeet V3");
  ASSERT_TRUE(output_port->pasted_profile);
  std::vector<std::string> steps;
  for (const auto& st : output_port->pasted_profile->profiler.steps()) steps.push_back(st.step);
  EXPECT_EQ(steps, (std::vector<std::string>{"stop_recording", "transcribe_primary", "history_enqueue_ready"}));
  // Eleven characters are "hello world" before the text stage, and 32000 samples at 16 kHz are
  // 2.00 s. Step 1 is the transcription, after the stop at index 0.
  EXPECT_EQ(output_port->pasted_profile->profiler.steps()[1].detail, "chars=11, duration_s=2.00");
  EXPECT_EQ(contexts->recent.size(), 1u);
  // A single-shot dictation's telemetry identity is its operation id.
  EXPECT_EQ(text_port->identity, 1u);
  auto previews = events("transcription-preview");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]["text"], "hello world");
  EXPECT_FALSE(contexts->context_for_binding("transcribe"));  // the guard removed it
  // A second dictation on the same coordinator gets the next operation id, which shows that the
  // identity follows the operation and is not a constant.
  dictate();
  EXPECT_EQ(text_port->identity, 2u);
}

// The start is accepted first and refused afterwards, so it has already taken the cancel key and
// shown the overlay. The test checks that exactly these are undone and that nothing else was
// begun.
TEST_F(Pipeline, ARefusedStartTouchesNoSoundMuteOrRecording) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"not downloaded", [this] { downloaded = false; },
       "Download your model to enable dictation. Model 'Parakeet V3' is not downloaded."},
      {"not in catalog",
       [this] {
         // The spaces around the id are on purpose: the message names the trimmed id.
         ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.selected_model = " whisper-x "; }));
       },
       "Failed to prepare dictation. Model not found: whisper-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before arrange because it selects the Parakeet model again and would undo the second
    // row's change. The first row's downloaded = false stays in force, but the lookup answers
    // nothing for whisper-x before it reads that flag.
    SetUp();
    journal.calls.clear();
    sink->clear();
    c.arrange();
    pipeline->start_dictation("transcribe", std::nullopt);
    // The payload is the bare message as a JSON string, not an object with fields.
    EXPECT_EQ(events("transcription-warmup-blocked"), std::vector<OrderedJson>{OrderedJson(c.message)});
    EXPECT_EQ(lifecycle().back(), "completed:direct-start-blocked");
    // The cancel key taken when the start was accepted is given back with it.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"shortcuts.register_cancel", "overlay recording",
                                                       "warmup transcription-blocked", "unload coordinator-complete",
                                                       "shortcuts.unregister_cancel", "overlay hidden", "tray Idle"}));
  }
}

TEST_F(Pipeline, AFailedMicrophoneStartReportsItsClassAndUndoesTheAlwaysOnMute) {
  struct Case {
    std::optional<std::string> error;
    const char* code;
    const char* message;
  };
  // The rows show how the class is found. Upper case still counts as a permission error; a text
  // that speaks of both permission and "not found" is a permission error; "no longer available"
  // means the device is gone. Without any text from the recorder a general code and message are
  // used.
  const Case cases[] = {
      {"ACCESS DENIED by the system", "MIC_PERMISSION_DENIED", "ACCESS DENIED by the system"},
      {"permission: device not found", "MIC_PERMISSION_DENIED", "permission: device not found"},
      {"Device 'USB' is no longer available", "MIC_NOT_FOUND", "Device 'USB' is no longer available"},
      {std::nullopt, "MIC_OPEN_FAILED", "Failed to start microphone recording"},
  };
  // With the microphone always on, the mute is applied although the recorder then refuses to
  // start, so the failed start has to lift it again. The counts below expect one of each per row.
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.always_on_microphone = true; }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // There is no new SetUp here: each row starts on the coordinator that the last row left in an
    // error state, so the test also shows that an error does not block the next dictation.
    journal.calls.clear();
    sink->clear();
    recorder->start_ok = false;
    recorder->start_error = c.error;
    pipeline->start_dictation("transcribe", std::nullopt);
    auto errors = events("runtime-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], c.code);
    EXPECT_EQ(errors[0]["message"], c.message);
    EXPECT_EQ(errors[0]["stage"], "capture");
    EXPECT_EQ(errors[0]["device_name"], "USB Mic");
    EXPECT_EQ(lifecycle().back(), "error:microphone-start-failed");
    EXPECT_EQ(journal.count("mute"), 1u);
    EXPECT_EQ(journal.count("unmute"), 1u);
    EXPECT_TRUE(journal.has("shortcuts.unregister_cancel"));
    EXPECT_EQ(journal.calls.back(), "tray Idle");
  }
}

TEST_F(Pipeline, NoSamplesIsACaptureFailureWithAOneStepProfile) {
  // No value and an empty vector must end the same way. If one of them got through, the engine
  // would be given zero samples, which the check on "engine.transcribe 0" would show.
  for (auto samples : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{std::vector<float>{}}}) {
    SCOPED_TRACE(samples ? "empty" : "none");
    sink->clear();
    recorder->samples = samples;
    dictate();
    auto errors = events("runtime-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], "CAPTURE_NO_SAMPLES");
    EXPECT_EQ(errors[0]["message"], "No samples returned when stopping recording for binding 'transcribe'");
    EXPECT_EQ(lifecycle().back(), "error:capture-no-samples");
    // The profile ends after the stop, since the dictation fails before the engine is asked.
    EXPECT_EQ(profile_steps(), std::vector<std::string>{"stop_recording"});
    EXPECT_FALSE(journal.has("engine.transcribe 0"));
  }
  EXPECT_TRUE(history->entries.empty());
}

// A full disk: each dictation is still pasted; the user is told once, with the folder, on
// the pages and on the pill, until a save succeeds again; another kind of failure is only
// logged.
TEST_F(Pipeline, ADictationThatCannotBeSavedForLackOfSpaceIsPastedAndSaidOnce) {
  const std::string message =
      "No space left in /data/quillora: dictations are pasted but no longer kept in history until space is freed";
  // The sink and the notices are not cleared between the steps, so told is a running total and an
  // unchanged number means that the step was silent.
  struct Step {
    std::optional<std::string> refusal;
    size_t told;  // runtime errors and pill notices so far
  };
  // The first refusal tells the user; the second and third are silent although the third is worded
  // differently. The fourth step saves, which arms the message again, so the fifth raises the
  // total to 2. The last one is a locked database, not a lack of space, and leaves it at 2.
  const Step steps[] = {
      {"Failed to save transcription: database or disk is full", 1},
      {"Failed to save transcription: database or disk is full", 1},
      {"Failed to write WAV: No space left on device", 1},
      {std::nullopt, 1},  // space freed: saved
      {"Failed to save transcription: database or disk is full", 2},
      {"Failed to save transcription: database is locked", 2},
  };
  size_t n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(++n);
    history->refusal = step.refusal;
    dictate();
    // One paste per step, whether the save worked or not, so after step n the journal holds n of
    // them.
    EXPECT_EQ(journal.count("insert hello world."), n);
    auto errors = events("runtime-error");
    ASSERT_EQ(errors.size(), step.told);
    ASSERT_EQ(screen->notices.size(), step.told);
    EXPECT_EQ(errors.back()["code"], "STORAGE_FULL");
    EXPECT_EQ(errors.back()["message"], message);
    EXPECT_EQ(screen->notices.back(), std::make_pair(std::string("STORAGE_FULL"), message));
  }
  // Of the six steps only the fourth had no refusal, so one entry was kept.
  EXPECT_EQ(history->entries.size(), 1u);
}

TEST_F(Pipeline, AnEngineErrorFailsTheDictationButKeepsItsAudio) {
  // An error made from a message alone gets the general code TRANSCRIPTION_FAILED and the
  // "Transcription error: " prefix on its way to the user.
  engine->result = tl::unexpected(Error("decoder exploded"));
  dictate();
  auto errors = events("runtime-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "TRANSCRIPTION_FAILED");
  EXPECT_EQ(errors[0]["message"], "Transcription error: decoder exploded");
  EXPECT_EQ(lifecycle().back(), "error:transcription-failed");
  // The failed transcription still counts as a step, so its time is not lost from the profile.
  EXPECT_EQ(profile_steps(), (std::vector<std::string>{"stop_recording", "transcribe_primary"}));
  EXPECT_FALSE(journal.has("insert hello world."));
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].samples.size(), 32000u);
  // The entry is saved with an empty text, so the recording can still be found although nothing
  // was recognised.
  EXPECT_EQ(history->entries[0].saved.transcription_text, "");
}

// A model whose files the engine refused: told on the pill once it hides (not only in the
// main window), with the recording kept; other engine errors keep their code.
TEST_F(Pipeline, AModelThatCannotLoadIsToldOnThePillAndTheRecordingKept) {
  const std::string refused = "Failed to load model m: vocab.txt is larger than the 4 MiB it may have (5 MiB)";
  // This error brings its own code, and then code and message reach the user unchanged, without
  // the prefix a plain engine error gets.
  engine->result = tl::unexpected(Error("SPEECH_MODEL_UNUSABLE", refused));
  dictate();
  auto errors = events("runtime-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "SPEECH_MODEL_UNUSABLE");
  EXPECT_EQ(errors[0]["message"], refused);
  EXPECT_EQ(lifecycle().back(), "error:model-load-failed");
  EXPECT_EQ(screen->notices, (std::vector<std::pair<std::string, std::string>>{{"SPEECH_MODEL_UNUSABLE", refused}}));
  EXPECT_TRUE(journal.has("overlay hidden")) << "the notice comes after the hide";
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].samples.size(), 32000u);
  EXPECT_FALSE(journal.has("insert hello world."));
}

// A language the current model lacks: the fallback model transcribes, the engine's own
// stage timings sit between the switch and "transcribe_primary", and the profile names
// the model that did the work (the fallback on failure, the restored one after success).
TEST_F(Pipeline, ALanguageFallbackIsProfiledWithTheEngineStagesAndTheModelThatRan) {
  // The fixture's model lists en, fr and de, so Japanese makes the pipeline ask for another model.
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.selected_language = "ja"; }));
  fallback = [](const std::string& language, bool, const std::string&) -> std::optional<models::ModelInfo> {
    if (language != "ja") return std::nullopt;
    models::ModelInfo info;
    info.id = "whisper-small";
    info.name = "Whisper Small";
    return info;
  };
  transcription::TranscriptionOutput output{"konnichiwa", {}, {}, {}, {}, {}};
  // Two timings measured by the engine itself, one with a detail and one without. They are
  // expected in the profile exactly as given here.
  output.stage_timings = {{"engine_features", 3, 0, 3, std::nullopt}, {"engine_decode", 7, 3, 10, "tokens=4"}};
  engine->result = output;
  dictate();
  ASSERT_TRUE(output_port->pasted_profile);
  std::vector<std::string> steps;
  for (const auto& st : output_port->pasted_profile->profiler.steps()) steps.push_back(st.step);
  EXPECT_EQ(steps, (std::vector<std::string>{"stop_recording", "model_switch_runtime_override", "engine_features",
                                             "engine_decode", "transcribe_primary", "restore_original_model",
                                             "history_enqueue_ready"}));
  // Index 3 follows the stop, the switch and "engine_features", so this is the decode step;
  // comparing the whole record shows that its numbers and detail were passed on unchanged.
  EXPECT_EQ(output_port->pasted_profile->profiler.steps()[3], output.stage_timings[1]);
  // By the time of the paste the original model is back, so the profile of a successful run names
  // that one and not the fallback that did the transcribing.
  EXPECT_EQ(output_port->pasted_profile->profiler.model_id(), "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(output_port->pasted_profile->profiler.model_name(), "Parakeet V3");

  sink->clear();
  engine->result = tl::unexpected(Error("no such language"));
  dictate();
  auto profiles = events("pipeline-profile");
  // A failed run sends its profile while the fallback is still the current model, so the fallback
  // is named and "restore_original_model" is missing from the steps. The engine is put back after
  // that, as the check on engine->model shows.
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["model_id"], "whisper-small");
  EXPECT_EQ(profiles[0]["model_name"], "Whisper Small");
  EXPECT_EQ(engine->model, "parakeet-tdt-0.6b-v3-int8");  // restored all the same
  EXPECT_EQ(profile_steps(), (std::vector<std::string>{"stop_recording", "model_switch_runtime_override",
                                                       "transcribe_primary"}));
}

TEST_F(Pipeline, AnEmptyTranscriptIsNoSpeechOrKeptWhenTheAudioWasAudible) {
  struct Case {
    std::vector<float> samples;
    const char* code;
    const char* detail;
    size_t entries;
  };
  // Both recordings give an empty text. The first is 2 s long with a peak of 0.0005, far too quiet
  // to count as speech, and is dropped. The second is 1.5 s at a level of 0.3, clearly audible,
  // and its audio is kept in one history entry.
  const Case cases[] = {
      {tone(2.0, 0.0005f), "NO_SPEECH_DETECTED", "no-speech", 0},
      {tone(1.5, 0.3f), "AUDIO_CAPTURED_EMPTY_TRANSCRIPT", "audio-captured-empty-transcription", 1},
  };
  engine->result = transcription::TranscriptionOutput{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sink->clear();
    history->entries.clear();
    recorder->samples = c.samples;
    dictate();
    auto errors = events("runtime-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], c.code);
    EXPECT_EQ(lifecycle().back(), fmt::format("completed:{}", c.detail));
    EXPECT_EQ(history->entries.size(), c.entries);
    // The text fake would turn an empty transcript into a lone full stop, so this is the line a
    // wrongly pasted one would leave.
    EXPECT_FALSE(journal.has("insert ."));
  }
}

TEST_F(Pipeline, TheCloudPathFailsWithoutSignInAndWithoutALocalModel) {
  // Neither the selection, which is blank after trimming, nor the engine names a local model, so
  // the dictation turns to the cloud. The fixture supplies no sign-in token, which is the error
  // expected here.
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.selected_model = "  "; }));
  engine->model.reset();
  dictate();
  auto errors = events("runtime-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "CLOUD_TRANSCRIPTION_FAILED");
  EXPECT_EQ(errors[0]["message"], "Quillora Cloud transcription failed: Quillora Cloud requires sign-in");
  EXPECT_EQ(lifecycle().back(), "error:cloud-transcription-failed");
  EXPECT_EQ(profile_steps(), (std::vector<std::string>{"stop_recording", "transcribe_quillora_cloud"}));

  // With a local model loaded the dictation goes on locally.
  sink->clear();
  // The selection is still blank; a model loaded in the engine is enough for the dictation to
  // finish locally.
  engine->model = "parakeet-tdt-0.6b-v3-int8";
  dictate();
  EXPECT_EQ(lifecycle().back(), "completed:pasted");
}

TEST_F(Pipeline, WithoutAnAccountServiceAMissingModelIsToldVisiblyAndNothingRecords) {
  test_support::ScopedAccountService none("");
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
    s.selected_model = "";
  }));
  auto s = services();
  // The services are changed before they are moved into the new pipeline.
  s.speech.missing_model_text = [] { return std::string("No speech model is installed. Put it in /data/models/x."); };
  pipeline = std::make_shared<DictationPipeline>(std::move(s));
  journal.calls.clear();
  pipeline->start_dictation("transcribe", std::nullopt);
  EXPECT_EQ(screen->start_errors, (std::vector<std::pair<std::string, std::string>>{
                       {"SPEECH_MODEL_MISSING", "No speech model is installed. Put it in /data/models/x."}}));
  auto errors = events("runtime-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "SPEECH_MODEL_MISSING");
  EXPECT_EQ(lifecycle().back(), "completed:direct-start-blocked");
  // A refused start normally ends by hiding the overlay, and that would wipe out the message on
  // the pill at once.
  EXPECT_FALSE(journal.has("overlay hidden")) << "the error stays on the pill";
  EXPECT_FALSE(journal.has("recorder.start transcribe"));
  // The cancel key taken when the start was accepted is given back.
  EXPECT_TRUE(journal.has("shortcuts.register_cancel"));
  EXPECT_TRUE(journal.has("shortcuts.unregister_cancel"));

  // A dictation whose model selection is cleared while it records never turns to the
  // cloud either: the loaded local model finishes it.
  screen->start_errors.clear();
  sink->clear();
  engine->model = "parakeet-tdt-0.6b-v3-int8";
  // A selection has to be there for the start to be accepted; it is cleared again between the
  // start and the stop, so the stop meets settings that no longer name a model.
  ASSERT_TRUE(
      store->update_settings([](settings::AppSettings& next) { next.selected_model = "parakeet-tdt-0.6b-v3-int8"; }));
  pipeline->start_dictation("transcribe", std::nullopt);
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& next) { next.selected_model = ""; }));
  pipeline->stop_dictation("transcribe", false);
  async->run_pending();
  EXPECT_EQ(lifecycle().back(), "completed:pasted");
  const auto steps = profile_steps();
  // The lifecycle alone would not tell a local success from one that followed a failed cloud
  // attempt, so the profile is searched for the cloud step.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "transcribe_quillora_cloud"), 0);
}

// The folder put in place by hand holds a file the engine cannot use: not "no model".
TEST_F(Pipeline, WithoutAnAccountServiceAnUnusableModelFolderIsToldByItsFile) {
  test_support::ScopedAccountService none("");
  struct Case {
    const char* selected;
    std::optional<std::string> unusable;
    std::pair<std::string, std::string> told;
  };
  const std::string fifo = "encoder-model.int8.onnx is not a regular file";
  const std::string missing = "No speech model is installed. Put it in /data/models/x.";
  // With nothing selected, a file that cannot be used is named if there is one, and otherwise the
  // general text about a missing model is shown. A selected model that is not installed gets the
  // message about the file too.
  const Case cases[] = {
      {"", fifo, {"SPEECH_MODEL_UNUSABLE", fifo}},
      {"", std::nullopt, {"SPEECH_MODEL_MISSING", missing}},
      // Selected before its file went bad: the catalog no longer counts it installed.
      {"parakeet-tdt-0.6b-v3-multilingual", fifo, {"SPEECH_MODEL_UNUSABLE", fifo}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& st) {
      st.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
      st.selected_model = c.selected;
    }));
    auto s = services();
    s.speech.missing_model_text = [missing] { return missing; };
    std::vector<std::string> asked;
    // Captures asked and the current row by reference, so this pipeline must not be asked after
    // its iteration. The next round replaces it before it starts a dictation.
    s.speech.unusable_model_file = [&](const std::string& id) {
      asked.push_back(id);
      return c.unusable;
    };
    // Knows each id but reports it as not downloaded, so the third row fails for lack of an
    // installed model and not because the catalog has no such id.
    s.speech.model_info = [](const std::string& id) -> std::optional<models::ModelInfo> {
      models::ModelInfo info;
      info.id = id;
      info.is_downloaded = false;
      return info;
    };
    pipeline = std::make_shared<DictationPipeline>(std::move(s));
    screen->start_errors.clear();
    sink->clear();
    journal.calls.clear();
    pipeline->start_dictation("transcribe", std::nullopt);
    EXPECT_EQ(screen->start_errors, (std::vector<std::pair<std::string, std::string>>{c.told}));
    // The check is made exactly once per start and gets the selected id as it stands, also when
    // nothing is selected.
    EXPECT_EQ(asked, std::vector<std::string>{c.selected});
    auto errors = events("runtime-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], c.told.first);
    EXPECT_FALSE(journal.has("recorder.start transcribe"));
  }
}

TEST_F(Pipeline, AStopActsOnlyForTheRecordingBindingAndOnlyOnce) {
  pipeline->start_dictation("transcribe", std::nullopt);
  // The binding differs from the one that is recording, so the stop is dropped: the state stays
  // recording and no task is queued. The cancel key is given up before that is decided.
  pipeline->stop_dictation("transcribe_with_post_process", true);
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::recording);
  EXPECT_TRUE(journal.has("shortcuts.unregister_cancel"));  // unregistered anyway
  pipeline->stop_dictation("transcribe", false);
  pipeline->stop_dictation("transcribe", false);  // already stopping: no second task
  // Of the two stops for the right binding only the first queued a task; a second one would stop
  // the recorder twice.
  EXPECT_EQ(async->pending(), 1u);
  async->run_pending();
  EXPECT_EQ(journal.count("recorder.stop transcribe"), 1u);
  pipeline->stop_dictation("transcribe", false);  // nothing active
  EXPECT_EQ(async->pending(), 0u);
}

TEST_F(Pipeline, ACancelAtEachStageLeavesEverythingAtRest) {
  struct Case {
    const char* stage;
    std::function<void()> arrange;
    S cancelled_at;
  };
  // The first and third rows cancel from inside a fake, which places the cancel in the middle of
  // the pipeline's own call. The second has nothing to arrange, as its cancel is made directly
  // between the start and the stop.
  const Case cases[] = {
      {"during the start", [this] { recorder->during_start = [this] { pipeline->cancel_current_operation(); }; },
       S::preparing_microphone},
      {"while recording", [this] {}, S::recording},
      {"while transcribing", [this] { engine->during_transcribe = [this] { pipeline->cancel_current_operation(); }; },
       S::transcribing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    SetUp();
    journal.calls.clear();
    // The fakes outlive SetUp, so the hook of the row before must be removed first, or the next
    // dictation would be cancelled at the wrong stage.
    recorder->during_start = nullptr;
    engine->during_transcribe = nullptr;
    c.arrange();
    pipeline->start_dictation("transcribe", std::nullopt);
    if (std::string(c.stage) == "while recording") pipeline->cancel_current_operation();
    // The stop is sent after the cancel as well, as happens when the user lets go of the key
    // later. For a dictation that is already cancelled it must bring nothing back.
    pipeline->stop_dictation("transcribe", false);
    async->run_pending();
    EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::cancelled);
    EXPECT_EQ(coordinator->snapshot().cancelled_at_stage, c.cancelled_at);
    EXPECT_TRUE(journal.has("recorder.cancel"));
    EXPECT_TRUE(journal.has("engine.unload_check cancellation"));
    EXPECT_FALSE(journal.has("insert hello world."));
    EXPECT_TRUE(history->entries.empty());
    EXPECT_TRUE(events("runtime-error").empty());
    EXPECT_EQ(lifecycle().back(), "cancelled:cancel-operation");
    // Nothing shows a recording after the cancel, and the pill's last word is the cancel.
    std::string last_tray, last_overlay;
    // Keeps the last call of each kind. "overlay hidden" has the same prefix, so the check on
    // last_overlay also proves that no hide came after the cancel message.
    for (const auto& call : journal.calls) {
      if (call.rfind("tray ", 0) == 0) last_tray = call;
      if (call.rfind("overlay ", 0) == 0) last_overlay = call;
    }
    EXPECT_EQ(last_tray, "tray Idle");
    EXPECT_EQ(last_overlay, "overlay cancelled");
  }
  // A cancel with no dictation under way has nothing to tell: the pill only hides.
  journal.calls.clear();
  pipeline->cancel_current_operation();
  EXPECT_TRUE(journal.has("overlay hidden"));
  EXPECT_FALSE(journal.has("overlay cancelled"));
}

// A pipeline built while the recorder, the engine or the settings store was missing:
// nothing starts, a stray stop or cancel is harmless, and a task that runs anyway ends
// its operation instead of reaching for the missing service.
TEST_F(Pipeline, AMissingRecorderEngineOrSettingsStartsNothingAndAbortsATask) {
  // Each row takes one service away. The error is the log line that the task is expected to leave
  // when it finds that service gone.
  struct Case {
    const char* name;
    std::function<void(DictationServices&)> remove;
    const char* error;
  };
  const Case cases[] = {
      {"recorder", [](DictationServices& s) { s.capture.recorder.reset(); }, "AudioRecordingManager not initialized"},
      {"engine", [](DictationServices& s) { s.speech.engine.reset(); }, "TranscriptionManager not initialized"},
      {"settings", [](DictationServices& s) { s.runtime.settings.reset(); }, "Settings store not initialized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    DictationServices s = services();
    c.remove(s);
    // Lives beside the fixture's own pipeline but shares its coordinator and executor, so what it
    // does shows in the same places.
    auto partial = std::make_shared<DictationPipeline>(std::move(s));
    test_support::LogCapture logs;
    journal.calls.clear();
    sink->clear();

    partial->start_dictation("transcribe", std::nullopt);
    // No operation was opened at all, so there is none to close and the lifecycle stays empty.
    EXPECT_FALSE(coordinator->snapshot().active_operation_id);
    EXPECT_TRUE(lifecycle().empty());
    partial->stop_dictation("transcribe", false);
    partial->cancel_current_operation();
    async->run_pending();
    EXPECT_FALSE(journal.has("recorder.start transcribe"));

    // A task for an operation opened elsewhere.
    auto op = coordinator->begin_preparing("transcribe");
    ASSERT_TRUE(op);
    // Filled with only the binding and the operation, since the start was refused and there is
    // nothing else to hand over.
    DictationPipeline::TaskInput input;
    input.binding_id = "transcribe";
    input.operation_id = *op;
    partial->run_transcription_task(input);
    // The operation has to be ended even though nothing could be done for it; one left open would
    // keep the coordinator busy and block later dictations.
    EXPECT_EQ(lifecycle().back(), "error:pipeline-aborted");
    EXPECT_TRUE(journal.has("overlay hidden"));
    EXPECT_FALSE(journal.has("recorder.stop transcribe"));
    EXPECT_TRUE(history->entries.empty());
    EXPECT_TRUE(logs.has_line(log::Level::error, c.error));
  }
}

// The cancel's log lines, in order, by what it finds of a chunked dictation.
TEST_F(Pipeline, ACancelSetsTheWorkerFlagAndDropsTheChunkingSession) {
  const std::vector<std::string> before = {
      "[cancel] step 1: start",          "[cancel] step 2: reset_cancel_confirmation done",
      "[cancel] step 3: shortcuts unregistered", "[cancel] step 4a: notifying coordinator",
      "[cancel] step 4b: coordinator notified", "[cancel] step 5: cancelling audio recording...",
      "[cancel] step 6: audio recording cancelled"};
  const std::vector<std::string> after = {"[cancel] step 8: updating tray + hiding overlay...",
                                          "[cancel] step 9: tray + overlay done",
                                          "[cancel] step 10: maybe_unload_immediately...", "[cancel] step 11: DONE"};
  // Registered says whether the pipeline was given the handle and the flag at all; running_session
  // says whether something is in them. Step 7 is the only part of the log that depends on the two.
  struct Case {
    const char* name;
    bool registered;
    bool running_session;
    std::vector<std::string> step7;
  };
  const Case cases[] = {
      {"a chunked dictation", true, true,
       {"[cancel] step 7a: found ActiveWorkerCancelFlag, locking...", "[cancel] step 7b: setting cancel_flag",
        "[cancel] step 7c: cancel_flag set and cleared from state", "[cancel] step 7d: dropping ActiveChunkingHandle"}},
      {"nothing chunked", true, false,
       {"[cancel] step 7a: found ActiveWorkerCancelFlag, locking...",
        "[cancel] step 7b: no active worker flag (no chunking session)"}},
      {"no state registered", false, false, {"[cancel] step 7: no ActiveWorkerCancelFlag in state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.registered) {
      // Without these two ports the cancel must take its third form of step 7 and go on to the
      // end, instead of following an empty pointer.
      auto s = services();
      s.capture.chunking.reset();
      s.capture.worker_cancel.reset();
      pipeline = std::make_shared<DictationPipeline>(std::move(s));
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Stays empty in the rows without a session and then counts as expired, so the check at the
    // end holds for each row.
    std::weak_ptr<std::atomic<uint64_t>> session_alive;
    pipeline->start_dictation("transcribe", std::nullopt);
    if (c.running_session) {
      ChunkingSession session;
      // Taken before the session is moved away. It watches the session without keeping it alive,
      // so it expires when the last owner lets go.
      session_alive = session.pending_chunks;
      worker_cancel->publish(flag);
      chunking->publish(std::move(session));
    }
    // Capturing begins after the start, so the lines compared are those of the cancel alone.
    test_support::LogCapture logs;
    pipeline->cancel_current_operation();
    std::vector<std::string> lines;
    for (const auto& m : logs.messages())
      if (m.starts_with("[cancel]")) lines.push_back(m);

    auto expected = before;
    expected.insert(expected.end(), c.step7.begin(), c.step7.end());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(lines, expected);
    // The flag is raised for the worker that holds a copy of it, and left alone where it was not
    // published.
    EXPECT_EQ(flag->load(), c.running_session);
    EXPECT_FALSE(worker_cancel->holds_flag());
    EXPECT_FALSE(chunking->holds_session());
    EXPECT_TRUE(session_alive.expired());  // nothing keeps the dropped session
    EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::cancelled);
  }
}

// The stop takes the running session out of the handle and hands it to the task.
TEST_F(Pipeline, AStopTakesTheChunkingSessionOutOfItsHandle) {
  pipeline->start_dictation("transcribe", std::nullopt);
  // A session built by hand, with no threads behind it. It holds one finished text at index 0,
  // which is enough for the task to assemble a transcript.
  ChunkingSession session;
  session.chunk_texts->value.emplace_back(0, "chunked words");
  std::weak_ptr<std::atomic<uint64_t>> session_alive = session.pending_chunks;
  chunking->publish(std::move(session));
  pipeline->stop_dictation("other_binding", false);  // a dropped stop leaves it alone
  EXPECT_TRUE(chunking->holds_session());
  pipeline->stop_dictation("transcribe", false);
  EXPECT_FALSE(chunking->holds_session());
  // The handle is empty but the session still exists, so its ownership passed to the queued task.
  // Were it dropped at the stop, the chunk texts would be gone before anything was pasted.
  EXPECT_FALSE(session_alive.expired());  // the queued task holds it
  async->run_pending();
  EXPECT_TRUE(session_alive.expired());
  EXPECT_TRUE(journal.has("insert chunked words."));  // its text, not a transcription of the whole
  EXPECT_EQ(lifecycle().back(), "completed:pasted");
}

// Both dictations use the same binding, so the map has one entry for the two of them. When the old
// task ends it must see that the entry is not its own and leave it.
TEST_F(Pipeline, TheAbortGuardLeavesANewerDictationsContextAlone) {
  pipeline->start_dictation("transcribe", std::nullopt);
  pipeline->stop_dictation("transcribe", false);  // its task waits in the queue
  pipeline->cancel_current_operation();
  pipeline->start_dictation("transcribe", std::nullopt);  // records a context of its own
  // Detected second, so its number differs from that of the cancelled dictation, and an entry left
  // over or put back could not pass for it.
  auto newer = contexts->context_for_binding("transcribe");
  ASSERT_TRUE(newer);
  async->run_one();  // the cancelled dictation's task ends
  EXPECT_EQ(contexts->context_for_binding("transcribe"), newer);
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::recording);
}

// --- chunked dictations -------------------------------------------------------------------

// Holds the engine inside a chunk until released.
struct Gate {
  // Once opened the gate stays open. Later chunks pass through without waiting, and a release that
  // comes before the wait is not lost.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The condition is checked before and after each wake-up, so a spurious wake-up does not let
    // the engine through.
    changed.wait(lock, [&] { return open; });
  }
  void release() {
    {
      // The flag is set under the lock, or a thread between its check and its sleep could miss the
      // change. The lock is let go before the notify, so a woken thread need not wait for it.
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// A German dictation on Parakeet V3, cut every second with 0.1 s of overlap, its threads
// real (the tick is shortened); the recorder shows 20000 samples while it records and
// hands over 28000 at the stop.
class ChunkedSessionConcurrency : public Pipeline {
 protected:
  void SetUp() override {
    // The base comes first, because the services built below use the coordinator it makes.
    Pipeline::SetUp();
    ASSERT_TRUE(store->update_settings([](settings::AppSettings& a) { a.selected_language = "de"; }));
    recorder->samples = tone(1.75, 0.3f);
    // The live part is the first 20000 samples. One cut of 16000 fits and the 4000 left do not
    // make another, so just one chunk is sent before the stop. A stop or cancel clears the live
    // recording, so it is set again on each SetUp.
    recorder->set_live(std::vector<float>(recorder->samples->begin(), recorder->samples->begin() + 20000));
    // The length tells which piece is asked for. 16000 is the first chunk, and 13600 is the rest
    // of the 28000 with the overlap in front: 28000 - 16000 + 1600. Any other length gets the text
    // for the whole recording.
    engine->answer = [](size_t n) -> Result<transcription::TranscriptionOutput> {
      std::string text = n == 16000 ? "erste Worte hier" : n == 13600 ? "zweite Worte dort" : "ganzer Satz hier";
      return transcription::TranscriptionOutput{text, {}, {}, {}, {}, {}};
    };
    pipeline = std::make_shared<DictationPipeline>(chunked_services());
  }
  DictationServices chunked_services() {
    auto s = services();
    // Only German is chunked. Another language gets no parameters.
    s.capture.chunking_parameters = [](const std::optional<models::ModelInfo>&,
                                       const std::string& language) -> std::optional<ChunkingParameters> {
      if (language != "de") return std::nullopt;
      // A chunk every 16000 samples, 1 s, with 1600 samples, 0.1 s, repeated from the one before
      // so that a word on the cut is heard in full.
      return ChunkingParameters{16000, 1600};
    };
    // The file is in the fixture's folder, which a repeated SetUp does not empty, so tests that
    // loop compare the number of records before and after.
    s.runtime.telemetry = diagnostics::TranscriptionTelemetry::open(dir.path());
    s.runtime.quality_store = quality;
    // Ignores the requested time and sleeps 2 ms. The loops still give way to other threads, but a
    // tick passes quickly enough for a test.
    s.capture.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    return s;
  }
  // Reads the file again from the start on each call and keeps the records of one event. A line
  // that does not parse is passed over, for instance one that is still being written.
  std::vector<Json> telemetry(std::string_view event) {
    std::vector<Json> out;
    std::ifstream in(dir.path() / diagnostics::kTelemetryFileName);
    for (std::string line; std::getline(in, line);)
      if (auto j = parse_json(line); j && (*j)["event"] == event) out.push_back(*j);
    return out;
  }
  // Waits up to 2000 times 5 ms, about 10 s, and asks once more at the end. The result is that
  // last answer, so a condition met during the final sleep still counts.
  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  // Something that lives exactly as long as the running session's threads and handle.
  std::weak_ptr<std::atomic<uint64_t>> session_parts() {
    // Takes the session out and puts it straight back, because the handle gives no other view of
    // it. In between the handle is empty, so this must not run beside a stop or a cancel. Without
    // a session the result is an expired pointer.
    auto session = chunking->take();
    if (!session) return {};
    std::weak_ptr<std::atomic<uint64_t>> parts = session->pending_chunks;
    chunking->publish(std::move(*session));
    return parts;
  }

  // Shared by the pipelines a test builds one after another, so a record left active by one would
  // show in the next round.
  std::shared_ptr<diagnostics::ParakeetDiagnosticsStore> quality = std::make_shared<diagnostics::ParakeetDiagnosticsStore>();
  Gate gate;
};

// The stop comes while the first chunk is still being transcribed: the assembly waits for
// it, sends the rest as the final chunk and pastes the two texts once.
TEST_F(ChunkedSessionConcurrency, AStopMidChunkPastesEveryChunkOnce) {
  // The engine stays inside the first chunk until the recorder ends, so the stop is sure to find a
  // chunk unfinished, however fast the threads are.
  engine->during_transcribe = [this] { gate.wait(); };
  recorder->on_end = [this] { gate.release(); };
  pipeline->start_dictation("transcribe", std::nullopt);
  ASSERT_TRUE(chunking->holds_session());
  // Without this wait the stop could come before the dispatcher has cut anything, and the
  // recording would be handled in one piece.
  ASSERT_TRUE(wait_until([&] { return journal.has("engine.transcribe 16000"); }));
  pipeline->stop_dictation("transcribe", false);
  async->run_pending();

  // The join leaves the chunks' case alone; the text stages (faked here) capitalise.
  EXPECT_TRUE(journal.has("insert erste Worte hier zweite Worte dort."));
  EXPECT_EQ(journal.count("engine.transcribe 16000"), 1u);
  // The rest, with the overlap before it: the first chunk was cut inside speech.
  EXPECT_EQ(journal.count("engine.transcribe 13600"), 1u);
  ASSERT_EQ(history->entries.size(), 1u);
  // The history gets the recording itself, 28000 samples, and not the 29600 that the two chunks
  // make with their overlap.
  EXPECT_EQ(history->entries[0].samples.size(), 28000u);
  EXPECT_EQ(lifecycle().back(), "completed:pasted");
  auto ends = telemetry("session_end");
  ASSERT_EQ(ends.size(), 1u);
  // The chunk cut while recording and the final one sent by the assembly.
  EXPECT_EQ(ends[0]["total_chunks"], 2);
  const auto quality_records = quality->snapshot();
  EXPECT_FALSE(quality_records.active_session);
  ASSERT_EQ(quality_records.recent_sessions.size(), 1u);
  EXPECT_EQ(quality_records.recent_sessions[0].total_chunks, 2u);
}

// A model that cannot load fails every chunk: the recording is then given whole to the
// engine, whose load says why on the pill, and it is kept, as a dictation cut in none.
TEST_F(ChunkedSessionConcurrency, AModelThatCannotLoadIsToldAsWithoutChunks) {
  const std::string refused = "Failed to load model m: encoder-model.int8.onnx: cannot be loaded: garbage";
  // The session is started although the model is not ready; its chunk is sent to the engine all
  // the same and fails there.
  engine->loaded = false;
  engine->answer = [&](size_t) -> Result<transcription::TranscriptionOutput> {
    return tl::unexpected(Error("SPEECH_MODEL_UNUSABLE", refused));
  };
  pipeline->start_dictation("transcribe", std::nullopt);
  ASSERT_TRUE(chunking->holds_session());
  ASSERT_TRUE(wait_until([&] { return journal.has("engine.transcribe 16000"); }));
  pipeline->stop_dictation("transcribe", false);
  async->run_pending();
  // No chunk gave a text, so the 28000 samples are tried once as a whole. The error of that
  // attempt is the one the user gets to see, with its code intact.
  EXPECT_EQ(journal.count("engine.transcribe 28000"), 1u) << "the whole recording, once";
  EXPECT_EQ(lifecycle().back(), "error:model-load-failed");
  EXPECT_EQ(screen->notices, (std::vector<std::pair<std::string, std::string>>{{"SPEECH_MODEL_UNUSABLE", refused}}));
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].samples.size(), 28000u);
}

// A cancel while a chunk is transcribed: nothing is pasted or kept, the quality record is
// dropped and both threads end by themselves.
TEST_F(ChunkedSessionConcurrency, ACancelMidChunkEndsBothThreadsAndKeepsNothing) {
  engine->during_transcribe = [this] { gate.wait(); };
  recorder->on_end = [this] { gate.release(); };
  pipeline->start_dictation("transcribe", std::nullopt);
  ASSERT_TRUE(wait_until([&] { return journal.has("engine.transcribe 16000"); }));
  // Checked before the cancel, so the missing record at the end shows that it was dropped and not
  // that it never existed.
  EXPECT_TRUE(quality->snapshot().active_session);
  // Must be taken before the cancel, which empties the handle.
  auto parts = session_parts();
  ASSERT_FALSE(parts.expired());
  pipeline->cancel_current_operation();
  // The pointer expires when the last thread lets go of its share of the session, so this waits
  // for the threads without having them to join.
  EXPECT_TRUE(wait_until([&] { return parts.expired(); }));
  async->run_pending();
  EXPECT_FALSE(journal.has("insert erste Worte hier."));
  EXPECT_TRUE(history->entries.empty());
  const auto quality_records = quality->snapshot();
  EXPECT_FALSE(quality_records.active_session);
  // A cancelled session is dropped instead of being filed as a finished one, so it does not enter
  // the quality figures.
  EXPECT_TRUE(quality_records.recent_sessions.empty());
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::cancelled);
}

// A dictation that starts while its model is still loading records, from a thread of its
// own, when the model was ready, or that it was not within 15 s.
TEST_F(ChunkedSessionConcurrency, TheEngineWaitRecordsTheLoadOrItsTimeOut) {
  static ManualClock clock;  // outlives the wait's thread
  for (const bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "loaded meanwhile" : "never loaded");
    SetUp();
    auto s = chunked_services();
    // Time stands still until the test moves it, so the limit of 15 s is reached at once in one
    // round and not at all in the other.
    s.runtime.clock = &clock;
    pipeline = std::make_shared<DictationPipeline>(std::move(s));
    // Must be false before the start, since the wait exists only for a model that is not loaded
    // yet.
    engine->loaded = false;
    const size_t before = telemetry("engine_activation").size();  // the telemetry file is shared
    pipeline->start_dictation("transcribe", std::nullopt);
    ASSERT_TRUE(chunking->holds_session());
    if (loads)
      engine->loaded = true;
    else
      clock.advance(std::chrono::seconds(16));
    // The record comes from the waiting thread, not from the start, so it has to be waited for.
    ASSERT_TRUE(wait_until([&] { return telemetry("engine_activation").size() > before; }));
    const auto records = telemetry("engine_activation");
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back()["outcome"], loads ? "loaded_after_click" : "timed_out_waiting_for_load");
    // Tells whether the model was ready at the moment of the start, so it is false in both rounds,
    // also in the one where the load finished later.
    EXPECT_EQ(records.back()["already_loaded"], false);
    EXPECT_EQ(records.back()["model_id"], "parakeet-tdt-0.6b-v3-int8");
    engine->loaded = true;
    // The cancelled session's threads run on detached: they must be gone before the
    // fixture they report to is set up again or destroyed.
    auto parts = session_parts();
    pipeline->cancel_current_operation();
    EXPECT_TRUE(wait_until([&] { return parts.expired(); }));
    async->run_pending();
  }
}

// Without its chunk texts the dictation is not lost: the whole recording is transcribed
// as a single shot and pasted.
TEST_F(ChunkedSessionConcurrency, WithoutChunkTextsTheWholeRecordingIsTranscribed) {
  struct Case {
    const char* name;
    std::function<void(DictationServices&)> setup;
    bool session_made;
  };
  // The first row runs the assembly and then throws its result away, so the session's threads have
  // done their work but no texts come back. The second makes the start of a thread fail with the
  // error std::thread itself throws, so no session is created.
  const Case cases[] = {
      {"the assembly failed",
       [](DictationServices& s) {
         s.capture.run_blocking =
             [](std::function<SessionAssemblyResult()> job) -> std::optional<SessionAssemblyResult> {
           job();
           return std::nullopt;
         };
       },
       true},
      {"no thread could be made",
       [](DictationServices& s) {
         s.capture.start_thread = [](std::function<void()>) -> std::thread {
           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         };
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    history->entries.clear();
    auto s = chunked_services();
    c.setup(s);
    pipeline = std::make_shared<DictationPipeline>(std::move(s));
    pipeline->start_dictation("transcribe", std::nullopt);
    EXPECT_EQ(chunking->holds_session(), c.session_made);
    pipeline->stop_dictation("transcribe", false);
    async->run_pending();
    EXPECT_TRUE(journal.has("insert ganzer Satz hier."));
    // The user sees an ordinary dictation: losing the chunks costs time but is not reported as an
    // error.
    EXPECT_EQ(lifecycle().back(), "completed:pasted");
    ASSERT_EQ(history->entries.size(), 1u);
    EXPECT_FALSE(quality->snapshot().active_session);
  }
}

// --- helpers ---------------------------------------------------------------------------------

TEST(TaskHelpers, ParakeetIdsAndLanguageNames) {
  // Spaces around the id are ignored, and both forms of version 3 are accepted while version 2 is
  // not.
  EXPECT_TRUE(is_parakeet_v3_model("  parakeet-tdt-0.6b-v3-multilingual "));
  EXPECT_TRUE(is_parakeet_v3_model("parakeet-tdt-0.6b-v3-int8"));
  EXPECT_FALSE(is_parakeet_v3_model("parakeet-tdt-0.6b-v2"));
  struct Case {
    const char* code;
    const char* name;
  };
  // The codes are compared exactly: "FR" in capitals is unknown and, like "auto", gets the general
  // wording. Plain "zh" is taken as Simplified.
  for (auto c : {Case{"fr", "French"}, Case{"zh-Hant", "Chinese (Traditional)"}, Case{"zh", "Chinese (Simplified)"},
                 Case{"FR", "the language used by the speaker"}, Case{"auto", "the language used by the speaker"}})
    EXPECT_EQ(language_display_name(c.code), c.name) << c.code;
}

// The three recordings sit at the limits: none at all, loud but 0.99 s long, and exactly 1 s with
// a single sample at 0.02.
TEST(TaskHelpers, NoSpeechOutcomeNeedsOneSecondOfAudibleSignal) {
  struct Case {
    std::vector<float> samples;
    const char* code;
  };
  // One sample of 0.02 among 16000 gives an rms of the root of 0.0004 / 16000, about 0.00016,
  // shown as 0.0002. That is almost silence, so it is the peak that makes this recording count as
  // audible, and the limits of 1 s and 0.02 themselves are included.
  std::vector<float> one_second(16000, 0.0f);
  one_second[5] = 0.02f;  // a peak of exactly 0.02
  std::vector<float> short_loud(15840, 0.5f);
  for (const auto& c : {Case{{}, "NO_SPEECH_DETECTED"}, Case{short_loud, "NO_SPEECH_DETECTED"},
                        Case{one_second, "AUDIO_CAPTURED_EMPTY_TRANSCRIPT"}})
    EXPECT_EQ(no_speech_outcome(c.samples).code, c.code) << c.samples.size();
  EXPECT_EQ(no_speech_outcome(one_second).message,
            "Audio signal was captured (1.0s, rms 0.0002, peak 0.0200), but transcription returned empty output; "
            "paste skipped");
}

TEST(TaskHelpers, RuntimeFallbackModel) {
  models::ModelInfo current;
  current.id = "parakeet-tdt-0.6b-v3-int8";
  current.supported_languages = {"en", "fr"};
  models::ModelInfo other;
  other.id = "whisper-small";
  std::vector<std::string> asked;
  // Offers the other model for any request and notes what it was asked, so a missing fallback
  // below can only come from the function under test.
  FallbackFinder finder = [&](const std::string& lang, bool tr, const std::string& exclude) {
    asked.push_back(fmt::format("{} {} {}", lang, tr, exclude));
    return std::optional<models::ModelInfo>(other);
  };
  // Without a current model there is nothing to replace, and the finder is not asked.
  EXPECT_FALSE(select_runtime_fallback_model(std::nullopt, finder, "de", false));
  EXPECT_FALSE(select_runtime_fallback_model(current, finder, "fr", false));
  auto lang = select_runtime_fallback_model(current, finder, "de", false);
  ASSERT_TRUE(lang);
  // The name in the reason does not come from current.name, which this test leaves unset.
  EXPECT_EQ(lang->reason, "Parakeet V3 does not support the selected language 'de'");
  auto translate = select_runtime_fallback_model(current, finder, "fr", true);
  ASSERT_TRUE(translate);
  EXPECT_EQ(translate->reason, "Parakeet V3 does not support translation-to-English in this runtime");
  // French is supported, so once translation is too there is no reason left to switch.
  current.supports_translation = true;
  EXPECT_FALSE(select_runtime_fallback_model(current, finder, "fr", true));
  // Two questions for five calls: the finder is asked only when the current model falls short, and
  // with its id as the one to exclude.
  EXPECT_EQ(asked, (std::vector<std::string>{"de false parakeet-tdt-0.6b-v3-int8", "fr true parakeet-tdt-0.6b-v3-int8"}));
}

TEST(TaskHelpers, GlossaryMentionsNeedMoreThanTwoTermsAndIgnoreCase) {
  // Two terms are too few, although one of them is in the text. With three terms the same word
  // counts.
  EXPECT_FALSE(session_glossary_mentions({"Kubernetes", "Figma"}, "deploy kubernetes"));
  EXPECT_TRUE(session_glossary_mentions({"Kubernetes", "Figma", "Ärzte"}, "DEPLOY KUBERNETES"));
  // A term that begins with an umlaut is found in capitals too, so case is ignored beyond plain
  // ASCII letters.
  EXPECT_TRUE(session_glossary_mentions({"Kubernetes", "Figma", "Ärzte"}, "die ÄRZTE kommen"));
  EXPECT_FALSE(session_glossary_mentions({"Kubernetes", "Figma", "Ärzte"}, "nothing here"));
}

}  // namespace
}  // namespace quillora::dictation

namespace quillora::dictation {
namespace {

// Adds ways to read the details of profile steps and to give the engine a list of answers. What a
// test sees here comes from the profile handed to the paste, so these helpers tell nothing about a
// dictation that failed before it.
class FrenchRoutes : public Pipeline {
 protected:
  std::string primary_detail() {
    if (!output_port->pasted_profile) return "";
    for (const auto& st : output_port->pasted_profile->profiler.steps())
      if (st.step == "transcribe_primary") return st.detail.value_or("");
    return "";
  }
  std::string step_detail(const std::string& name) {
    if (!output_port->pasted_profile) return "";
    for (const auto& st : output_port->pasted_profile->profiler.steps())
      if (st.step == name) return st.detail.value_or("");
    return "<none>";
  }
  // Each engine call answers the next entry.
  void script(std::vector<Result<transcription::TranscriptionOutput>> answers) {
    // Starts the list from the beginning. The hook puts the next entry into engine->result just
    // before the engine reads it, so answer must not be set. Calls past the end of the list get an
    // empty transcript.
    calls = 0;
    engine->during_transcribe = [this, answers] {
      engine->result = calls < answers.size() ? answers[calls] : transcription::TranscriptionOutput{};
      ++calls;
    };
  }
  size_t calls = 0;
};

transcription::TranscriptionOutput heard(std::string text) {
  transcription::TranscriptionOutput out;
  out.text = std::move(text);
  return out;
}

TEST_F(FrenchRoutes, RecordingsFromEighteenSecondsTakeTheRouteOfTheirDuration) {
  struct Case {
    const char* language;
    double seconds;
    const char* route;  // empty: the primary transcription
  };
  // Follows the limits: 17.9 s is still transcribed in one pass, and 18, 21, 30, 45 and 60 s each
  // take a route of their own, with 25 s on the same one as 21. A regional code such as fr-CA
  // counts as French; "f", automatic detection and English do not.
  const Case cases[] = {
      {"fr", 17.9, ""},
      {"fr-CA", 18, "short_fr_chunk9_silence300"},
      {"fr", 21, "mid_fr_chunk12_silence500"},
      {"fr", 25, "mid_fr_chunk12_silence500"},
      {"fr", 30, "extended_fr_chunk18_silence300"},
      {"fr", 45, "fallback_fr_chunk14_silence500"},
      {"fr", 60, "long_fr_chunk16_silence300"},
      {"f", 60, ""},
      {"auto", 60, ""},
      {"en", 30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.language, c.seconds));
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& s) { s.selected_language = c.language; }));
    recorder->samples = tone(c.seconds, 0.3f);
    // Cleared so that a dictation without a paste leaves no profile, instead of being judged by
    // the one from the row before.
    output_port->pasted_profile.reset();
    dictate();
    const auto detail = primary_detail();
    // A route puts its name in front of the detail; the plain transcription begins with the
    // character count.
    if (*c.route)
      EXPECT_EQ(detail.rfind(std::string(c.route) + " chars=", 0), 0u) << detail;
    else
      EXPECT_EQ(detail.rfind("chars=", 0), 0u) << detail;
    EXPECT_EQ(lifecycle().back(), "completed:pasted");
  }
}

TEST_F(FrenchRoutes, FailuresFallBackAndTheFullRetryIsWeighed) {
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.selected_language = "fr"; }));
  recorder->samples = tone(30, 0.3f);  // two segments: 18 s, then a 12 s tail
  const char* full =
      "nous avons parlé du budget de la maison pendant une longue réunion hier soir avec toute la famille "
      "réunie autour de la table ronde en bois";
  // One answer per engine call, in order: first the segments of the route, then the retry or the
  // first pass that follows.
  struct Case {
    const char* name;
    std::vector<Result<transcription::TranscriptionOutput>> answers;
    const char* pasted;
    const char* retry;  // detail of the retry step
    const char* primary;
  };
  // A lone "hier" as the tail calls for a retry of the full recording, while "hier soir." does
  // not. The longer retry replaces the joined text and counts as a third chunk; a shorter or
  // failed one leaves "nous avons parlé du budget hier", 26 + 1 + 4 = 31 characters. In the first
  // row "bonjour à tous" counts 14, so accented letters count as one.
  const Case cases[] = {
      {"route fails: the first pass runs",
       {tl::unexpected(Error("decoder lost")), heard("bonjour à tous")},
       "bonjour à tous",
       "<none>",
       "chars=14, duration_s=30.00"},
      {"suspect tail: full retry promoted",
       {heard("nous avons parlé du budget"), heard("hier"), heard(full)},
       full,
       "promoted",
       "extended_fr_chunk18_silence300 chars=138 chunks=3 duration_s=30.00"},
      {"suspect tail: shorter retry rejected",
       {heard("nous avons parlé du budget"), heard("hier"), heard("nous avons parlé")},
       "nous avons parlé du budget hier",
       "rejected",
       "extended_fr_chunk18_silence300 chars=31 chunks=2 duration_s=30.00"},
      {"suspect tail: retry fails",
       {heard("nous avons parlé du budget"), heard("hier"), tl::unexpected(Error("busy"))},
       "nous avons parlé du budget hier",
       "failed",
       "extended_fr_chunk18_silence300 chars=31 chunks=2 duration_s=30.00"},
      {"clean ending: no retry",
       {heard("nous avons parlé du budget"), heard("hier soir.")},
       "nous avons parlé du budget hier soir.",
       "<none>",
       "extended_fr_chunk18_silence300 chars=37 chunks=2 duration_s=30.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.answers);
    output_port->pasted_profile.reset();
    dictate();
    // The text stage adds its full stop whatever the text, so the last row is pasted with two.
    EXPECT_TRUE(journal.has(fmt::format("insert {}.", c.pasted)));
    EXPECT_EQ(step_detail("french_vadaware_full_retry"), c.retry);
    EXPECT_EQ(primary_detail(), c.primary);
    EXPECT_EQ(lifecycle().back(), "completed:pasted");
  }
}

}  // namespace
}  // namespace quillora::dictation

namespace quillora::dictation {
namespace {

TEST_F(FrenchRoutes, ADriftingTranscriptAsksForLanguageCorrection) {
  const std::string english = "we will review the quarterly budget with the whole team tomorrow";
  struct Case {
    const char* language;
    bool post_process_enabled;
    std::optional<std::string> drift;
    bool post_process;
  };
  // The drift is reported by the name of the chosen language even when post-processing is off, but
  // a correction is then not asked for. With automatic detection there is no language to drift
  // from, and for English the transcript is in the chosen one.
  const Case cases[] = {
      {"fr", true, "French", true},
      {"fr", false, "French", false},
      {"auto", true, std::nullopt, false},
      {"en", true, std::nullopt, false},
  };
  // The local variable hides the method of the same name, so the call needs this->.
  auto services = this->services();
  // Recognises the test sentence as English, which disagrees with the French chosen in the first
  // two rows.
  services.speech.language_identifier = std::make_shared<platform::FakeTextLanguageIdentifier>(
      std::map<std::string, std::string, std::less<>>{{english, "en"}}, "fr");
  pipeline = std::make_shared<DictationPipeline>(services);
  // The recording keeps its default 2 s, well below the 18 s where the French routes begin, so the
  // engine's answer is used as it stands.
  engine->result = heard(english);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.language, c.post_process_enabled));
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& s) {
      s.selected_language = c.language;
      s.post_process_enabled = c.post_process_enabled;
    }));
    dictate();
    EXPECT_EQ(text_port->last_request.drift_language, c.drift);
    EXPECT_EQ(text_port->last_request.post_process, c.post_process);
  }
}

TEST_F(FrenchRoutes, ADoubtfulFrenchFirstPassIsRetriedInFourteenSecondSegments) {
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.selected_language = "fr"; }));
  // Short enough to be transcribed in one pass, and to fit a single 14 s segment when it is tried
  // again, hence "chunks=1" in the details.
  recorder->samples = tone(4.0, 0.3f);
  auto first = heard("nous avons le budget");
  transcription::FirstPassAssessment assessment;
  assessment.score = 1.5f;
  // The assessment travels with the transcript of the first call; the pipeline reads the score of
  // 1.50 from there when it decides on a retry.
  first.first_pass = std::make_shared<const transcription::FirstPassAssessment>(assessment);
  const char* longer = "nous avons parlé longuement du budget annuel avec toute la famille";
  // A folder of its own, so the file read below holds records of this test's pipeline only.
  test_support::TempDir telemetry_dir;
  auto services = this->services();
  services.runtime.telemetry = diagnostics::TranscriptionTelemetry::open(telemetry_dir.path());
  pipeline = std::make_shared<DictationPipeline>(services);
  // The text_transform records written so far.
  auto transforms = [&] {
    std::vector<OrderedJson> out;
    std::ifstream in(telemetry_dir.path() / "transcription_telemetry.jsonl");
    for (std::string line; std::getline(in, line);)
      if (auto j = OrderedJson::parse(line); j["event"] == "text_transform") out.push_back(j);
    return out;
  };
  struct Case {
    const char* name;
    const char* router;
    Result<transcription::TranscriptionOutput> retry;
    const char* pasted;
    const char* detail;  // prefix of the fallback step's detail
  };
  // "1", "yes" and "on" switch the router on and "0" switches it off. With it on, the longer text
  // is taken, the shorter one is rejected and a failed retry changes nothing; with it off the
  // first pass is pasted and no step is recorded.
  const Case cases[] = {
      {"longer retry promoted", "1", heard(longer), longer, "promoted chunks=1 score=1.50->"},
      {"shorter retry rejected", "yes", heard("nous avons"), "nous avons le budget", "rejected chunks=1 score=1.50->"},
      {"failed retry keeps the first pass", "on", tl::unexpected(Error("busy")), "nous avons le budget", "failed"},
      {"router off", "0", heard(longer), "nous avons le budget", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pipeline was built before the loop and still follows the new value, so the variable is
    // read during the dictation and not at construction.
    setenv("QUILLORA_ENABLE_PARAKEET_ASSESSMENT_ROUTER", c.router, 1);
    // The first call gets the doubtful first pass and the second the retry. In the row with the
    // router off the second answer stays unused.
    script({first, c.retry});
    output_port->pasted_profile.reset();
    dictate();
    EXPECT_TRUE(journal.has(fmt::format("insert {}.", c.pasted)));
    // Compares the beginning only, since the score of the retry, which follows the arrow, is not
    // fixed here.
    EXPECT_EQ(step_detail("parakeet_assessment_chunk14_fallback").rfind(c.detail, 0), 0u)
        << step_detail("parakeet_assessment_chunk14_fallback");
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one.
  unsetenv("QUILLORA_ENABLE_PARAKEET_ASSESSMENT_ROUTER");
  // Only the promoted retry leaves a record, keyed by the operation id of that dictation.
  auto records = transforms();
  ASSERT_EQ(records.size(), 1u);
  // The promoted retry was the first row and so the first operation of this coordinator.
  EXPECT_EQ(records[0]["session_id"], 1);
  EXPECT_EQ(records[0]["stage"], "parakeet_assessment_chunk14_fallback");
  // Four words before, "nous avons le budget", and eleven after. The counts are recorded while the
  // text itself is replaced by a placeholder.
  EXPECT_EQ(records[0]["before_word_count"], 4);
  EXPECT_EQ(records[0]["after_word_count"], 11);
  EXPECT_EQ(records[0]["changed"], true);
  EXPECT_EQ(records[0]["before_text"], "[redacted]");
}

}  // namespace
}  // namespace quillora::dictation

namespace quillora::dictation {
namespace {

class Routes : public FrenchRoutes {
 protected:
  void SetUp() override {
    FrenchRoutes::SetUp();
    auto s = services();
    // Reads the member when the pipeline asks, so each row of a test can sign in or out without
    // building a new pipeline.
    s.speech.auth_token = [this] { return token; };
    pipeline = std::make_shared<DictationPipeline>(s);
  }
  // Writes each event as question|response|error with "-" for a null. A line ending in "|-|-" is
  // therefore the question shown while the answer is still awaited.
  std::vector<std::string> agent_events() {
    std::vector<std::string> out;
    for (const auto& e : events("agent-response"))
      out.push_back(fmt::format("{}|{}|{}", e["question"].get<std::string>(),
                                e["response"].is_null() ? "-" : e["response"].get<std::string>(),
                                e["error"].is_null() ? "-" : e["error"].get<std::string>()));
    return out;
  }
  std::optional<std::string> token;
};

TEST_F(Routes, NoteAndMeetingBindingsAppendTheTextAndEndThere) {
  // An empty transcript from silent audio would end a normal dictation as no speech. A note still
  // gets its call, with an empty text, and closes normally.
  engine->result = heard("");
  recorder->samples = tone(0.5, 0.0f);
  dictate("note_key");
  EXPECT_TRUE(journal.has("note []"));
  EXPECT_EQ(lifecycle().back(), "completed:note-segment");
  engine->result = heard("buy more milk");
  dictate("meeting_key");
  EXPECT_TRUE(journal.has("meeting [buy more milk]"));
  EXPECT_EQ(lifecycle().back(), "completed:meeting-segment");
  // These bindings leave the road before the text stages, so the words are appended as the engine
  // gave them, and neither the paste nor the history sees them.
  EXPECT_FALSE(journal.has("process_text buy more milk"));
  EXPECT_FALSE(journal.has("insert buy more milk."));
  EXPECT_TRUE(history->entries.empty());
  EXPECT_TRUE(events("runtime-error").empty());
}

TEST_F(Routes, AgentModeAsksTheConfiguredModelAndShowsTheAnswer) {
  const settings::PostProcessProvider custom{"custom", "Custom", "http://127.0.0.1:9", true, std::nullopt, false};
  const settings::PostProcessProvider cloud{"quillora-cloud", "Quillora Cloud", "https://api.example", false,
                                            std::nullopt, false};
  const std::string q = "what is the weather";
  // Token is the sign-in used by the cloud provider only, events are the lines made by
  // agent_events, and chat is the journal line of the request.
  struct Case {
    const char* name;
    std::string question;
    std::string provider_id;
    std::string model;
    llm::ChatResult result;
    std::optional<std::string> token;
    std::vector<std::string> events;
    const char* chat;  // the request, or empty: none sent
  };
  // A blank question ends without a word. A missing provider or a blank model is reported before
  // the question is announced, so there is one event. The other rows have two, the question and
  // then its outcome. The cloud provider takes its key from the sign-in token and, without one,
  // fails before a request is sent.
  const Case cases[] = {
      {"blank question", "  ", "custom", "m1", std::optional<std::string>("x"), {}, {}, ""},
      {"no provider", q, "gone", "m1", std::optional<std::string>("x"), {},
       {q + "|-|No AI provider configured. Go to Settings → Processing to add one."}, ""},
      {"no model", q, "custom", " ", std::optional<std::string>("x"), {},
       {q + "|-|No AI model selected. Go to Settings → Processing to choose a model."}, ""},
      {"answer", q, "custom", "m1", std::optional<std::string>("It is sunny."), {},
       {q + "|-|-", q + "|It is sunny.|-"}, "chat custom key=k1 model=m1 q=what is the weather"},
      {"no reply", q, "custom", "m1", std::optional<std::string>(), {}, {q + "|-|-", q + "|(No response from AI)|-"},
       "chat custom key=k1 model=m1 q=what is the weather"},
      {"error", q, "custom", "m1", tl::unexpected(llm::ChatError{"HTTP 500", 500}), {},
       {q + "|-|-", q + "|-|AI error: HTTP 500"}, "chat custom key=k1 model=m1 q=what is the weather"},
      {"cloud without sign-in", q, "quillora-cloud", "cloud-model", std::optional<std::string>("x"), {},
       {q + "|-|-", q + "|-|AI error: Quillora Cloud requires sign-in"}, ""},
      {"cloud takes the sign-in token", q, "quillora-cloud", "cloud-model", std::optional<std::string>("hi"), "tok",
       {q + "|-|-", q + "|hi|-"}, "chat quillora-cloud key=tok model=cloud-model q=what is the weather"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& s) {
      s.post_process_providers = {cloud, custom};
      s.post_process_provider_id = c.provider_id;
      s.post_process_models = {{"custom", c.model}, {"quillora-cloud", c.model}};
      // The custom provider has a key of its own, which must turn up in the request as key=k1.
      s.post_process_api_keys = {{"custom", "k1"}, {"quillora-cloud", ""}};
    }));
    engine->result = heard(c.question);
    text_port->chat_result = c.result;
    token = c.token;
    sink->clear();
    journal.calls.clear();
    dictate("agent_key");
    EXPECT_EQ(agent_events(), c.events);
    // The window opens exactly when there is something to show in it, errors included, and stays
    // closed for a blank question.
    EXPECT_EQ(journal.has("agent overlay"), !c.events.empty());
    bool sent = false;
    // Searches for any request by its prefix, so a row that expects none also fails if one went
    // out with other values.
    for (const auto& call : journal.calls) sent |= call.rfind("chat ", 0) == 0;
    if (*c.chat)
      EXPECT_TRUE(journal.has(c.chat));
    else
      EXPECT_FALSE(sent);
    // The operation ends the same way whether the model answered or not; an error is told in the
    // window and does not fail the dictation.
    EXPECT_EQ(lifecycle().back(), "completed:agent-completed");
    EXPECT_FALSE(journal.has("insert " + c.question + "."));
  }
}

}  // namespace
}  // namespace quillora::dictation

namespace quillora::dictation {
namespace {

TEST_F(FrenchRoutes, ACloudDictationPastesTheServiceTextOrFallsBackToTheLocalEngine) {
  // The handler captures this by reference, so changing it between two dictations changes how the
  // same server answers.
  int status = 200;
  test_support::LocalHttpServer server([&](const test_support::HttpRequestSeen&, test_support::HttpConnection& conn) {
    // The body carries spaces around the text, which must be gone from the paste.
    const std::string body = status == 200 ? R"({"text":" from the cloud "})" : "overloaded";
    conn.send_head(status, {{"Content-Length", std::to_string(body.size())}});
    conn.send(body);
  });
  ASSERT_TRUE(store->update_settings(
      [](settings::AppSettings& s) { s.transcription_engine_mode = settings::TranscriptionEngineMode::GroqCloud; }));
  auto s = services();
  s.speech.cloud.api_host = server.origin();
  s.speech.auth_token = [] { return Result<std::optional<std::string>>(std::optional<std::string>("tok")); };
  pipeline = std::make_shared<DictationPipeline>(s);

  dictate();
  EXPECT_TRUE(journal.has("insert from the cloud."));
  // With an answer from the service the local engine is not asked, although its model is loaded.
  EXPECT_FALSE(journal.has("engine.transcribe 32000"));
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].saved.model_name, "Quillora Cloud");
  // "from the cloud" has 14 characters once it is trimmed, and the default recording lasts 2 s.
  EXPECT_EQ(step_detail("transcribe_quillora_cloud"), "chars=14 duration_s=2.00");

  // A failing service: the local engine takes over.
  status = 503;
  history->entries.clear();
  dictate();
  EXPECT_TRUE(journal.has("insert hello world."));
  std::vector<std::string> steps;
  for (const auto& st : output_port->pasted_profile->profiler.steps()) steps.push_back(st.step + ":" + st.detail.value_or(""));
  // Stops the test before the indexed checks below could read past the end of the list.
  ASSERT_GE(steps.size(), 3u);
  // The failed attempt stays in the profile as a step of its own, ahead of the local transcription
  // that replaced it.
  EXPECT_EQ(steps[1], "transcribe_quillora_cloud:failed_local_fallback");
  EXPECT_EQ(steps[2].rfind("transcribe_primary:chars=11", 0), 0u) << steps[2];
  ASSERT_EQ(history->entries.size(), 1u);
  // The entry names the model that produced the text, so after the fallback it is the local one.
  EXPECT_EQ(history->entries[0].saved.model_name, "Parakeet V3");

  // No local model to fall back on.
  engine->model.reset();
  sink->clear();
  dictate();
  auto errors = events("runtime-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"],
            "Quillora Cloud transcription failed: Quillora Cloud transcription failed with status 503: overloaded");
  EXPECT_EQ(lifecycle().back(), "error:cloud-transcription-failed");
}

}  // namespace
}  // namespace quillora::dictation
