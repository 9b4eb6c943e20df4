/*
 * Runs the command mode from key press to paste with fakes around it, and checks the events, the
 * request to the model, the pasted text and the clipboard left behind. Rig::run starts the action,
 * then works through queued jobs and timer waits until neither is left. ManualTimer moves the
 * clock in small steps and feeds FakeRecorder, whose speech and silence frames decide when the
 * recording stops. TargetApp plays the program that answers the copy and paste keys through the
 * shared fake clipboard. A case is made by changing a fake or a setting before run().
 */
#include "dictation/command_mode.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <stdexcept>

#include "dictation/shortcut_actions.h"
#include "framework/fake/fake_desktop.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_insertion_services.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

using namespace std::chrono_literals;

// Waits that pass only when the test moves the clock, 10 ms at a time; `tick` runs at
// every step (the audio worker's frames).
class ManualTimer final : public insertion::DelayScheduler {
 public:
  explicit ManualTimer(ManualClock& clock) : clock_(clock) {}
  // Waits are keyed by due time and then by a running number, so two that fall due together run in
  // the order they were added.
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    pending_.emplace(std::pair{now_ + delay.count(), seq_++}, std::move(work));
  }
  // Moves the clock to the earliest wait and runs it; false when none is left.
  bool fire_next() {
    std::function<void()> work;
    int64_t due = 0;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      due = pending_.begin()->first.first;
      // Taken out of the map while the lock is held and run after it is released: the work may
      // call after(), and one thread cannot lock this mutex twice.
      work = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
    }
    // A wait due in 25 ms takes steps of 10, 10 and 5 ms, with a tick after each. When the due
    // time has already been reached, the loop is skipped and the work runs at once.
    while (now_ < due) {
      const int64_t step = std::min<int64_t>(10, due - now_);
      clock_.advance(std::chrono::milliseconds(step));
      now_ += step;
      if (tick) tick(now_);
    }
    work();
    return true;
  }
  int64_t now() const { return now_; }
  std::function<void(int64_t now_ms)> tick;

 private:
  ManualClock& clock_;
  std::mutex mutex_;
  // Milliseconds since the timer was made, advanced together with clock_. Due times are counted on
  // this scale.
  int64_t now_ = 0;
  uint64_t seq_ = 0;
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> pending_;
};

// The program the user works in: Ctrl+C copies its selection (when it has one and
// handles the shortcut), Ctrl+V inserts what the clipboard holds.
class TargetApp final : public platform::InputSimulator {
 public:
  explicit TargetApp(std::shared_ptr<framework::fake::FakeClipboard> c) : clipboard_(std::move(c)) {}
  std::optional<std::string> copies;  // none: the shortcut is ignored
  bool throw_on_copy = false;
  bool fail_paste = false;
  std::vector<std::string> pasted;
  std::vector<std::string> typed;

  Status press(platform::SimKey key) override {
    // The state of Control is remembered because C and V act here only while it is held.
    if (key == platform::SimKey::Control) control_ = true;
    return ok();
  }
  Status release(platform::SimKey key) override {
    if (key == platform::SimKey::Control) control_ = false;
    return ok();
  }
  Status click_virtual_key(uint16_t code) override {
    if (code == platform::kVirtualKeyC && control_) {
      // Thrown before the clipboard is written, so a failed copy leaves the earlier text in place.
      if (throw_on_copy) throw std::runtime_error("keyboard gone");
      if (copies) clipboard_->external_write(*copies);
    }
    if (code == platform::kVirtualKeyV && control_) {
      // Fails before the text is recorded, so pasted stays empty for a paste that did not work.
      if (fail_paste) return fail("no keyboard");
      // Read at the moment of the keystroke, so pasted shows what the clipboard held just then.
      // Restoring the earlier text too soon would show up here.
      pasted.push_back(*clipboard_->read_text());
      clipboard_->external_read();
    }
    return ok();
  }
  Status type_text(std::string_view text) override {
    typed.emplace_back(text);
    return ok();
  }

 private:
  std::shared_ptr<framework::fake::FakeClipboard> clipboard_;
  bool control_ = false;
};

// A microphone that hears speech between `speech_from` and `speech_to` ms after the start.
class FakeRecorder final : public CommandRecorder {
 public:
  bool start_ok = true;
  // An empty optional means that no recording came back, an empty vector that it held no audio;
  // the failure table covers both.
  std::optional<std::vector<float>> samples = std::vector<float>(16000, 0.1f);
  // Zero stands for no learned value, and the run then falls back to 1200 ms of silence.
  uint64_t threshold = 0;
  int64_t speech_from = 300, speech_to = 1400;
  // On the timer's scale, so a start at 350 is 350 ms after the key press. Both stay empty until
  // the event happens.
  std::optional<int64_t> started_at, stopped_at;
  int starts = 0;

  bool try_start_recording(const std::string& binding) override {
    EXPECT_EQ(binding, "command_mode");
    ++starts;
    // Set only when the start succeeds, which lets a test ask has_value() to learn whether
    // recording began.
    if (start_ok) started_at = now;
    return start_ok;
  }
  std::optional<std::vector<float>> stop_recording(const std::string& binding) override {
    EXPECT_EQ(binding, "command_mode");
    // The run has to take its callback away, by installing an empty function, before it stops the
    // recorder.
    EXPECT_FALSE(on_frame_) << "the speech callback stays installed after the stop";
    stopped_at = now;
    return samples;
  }
  void set_speech_activity(std::function<void(bool)> fn) override { on_frame_ = std::move(fn); }
  uint64_t adaptive_silence_threshold_ms() override { return threshold; }
  void tick(int64_t at) {
    // Updated before the early return, so the time is right at the moment a recording starts.
    now = at;
    if (!on_frame_ || !started_at) return;
    const int64_t t = at - *started_at;
    // The callback's argument is true for silence. With speech from 300 to 1400, t = 290 passes
    // true, while t = 300 and t = 1400 pass false.
    on_frame_(!(t >= speech_from && t <= speech_to));
  }
  int64_t now = 0;

 private:
  std::function<void(bool)> on_frame_;
};

class FakeEngine {
 public:
  Result<transcription::TranscriptionOutput> result = transcription::TranscriptionOutput{"  make it upper case ", {}, {}, {}, {}, {}};
  bool throws = false;
  // Runs while the transcript is still awaited, ahead of the throw or the result, so a case can
  // change the settings in that gap.
  std::function<void()> during;
  Result<transcription::TranscriptionOutput> transcribe(std::vector<float>) {
    if (during) during();
    if (throws) throw std::runtime_error("engine crashed");
    return result;
  }
};

// Every neighbour of a run as a fake; the target program has "  hello world " selected.
struct Rig {
  Rig() {
    EXPECT_TRUE(store->update_settings([](settings::AppSettings& s) {
      s.post_process_providers = {
          {"custom", "Custom", "http://127.0.0.1:9", true, std::nullopt, false},
          {"quillora-cloud", "Quillora Cloud", "https://api.example", false, std::nullopt, false}};
      s.post_process_provider_id = "custom";
      s.post_process_models = {{"custom", "m1"}, {"quillora-cloud", "cloud-model"}};
      s.post_process_api_keys = {{"custom", "k1"}, {"quillora-cloud", ""}};
    }));
    // In place before the run starts, so this is the text that has to be brought back over the
    // selection and the answer.
    clipboard->external_write("earlier");
    target->copies = "  hello world ";
    foreground->reading.has_window = true;
    foreground->window_id = 7;
    // Ties the microphone to the clock. Without it the recorder would get no frames and its time
    // would stay at 0.
    timer->tick = [this](int64_t at) { recorder->tick(at); };
  }

  // The lambdas capture this rig and read its fields when called, so hooks that change a field in
  // the middle of a run take effect. The rig must outlive the services.
  CommandModeServices services() {
    CommandModeServices s;
    s.settings = store;
    s.insertion = [this] {
      insertion::InsertionServices i;
      i.settings = store;
      // When input_ready is false, the input stays empty, which presents a desktop without a
      // keystroke simulator.
      if (input_ready) {
        i.input = std::make_shared<insertion::InputSimulationState>();
        i.input->simulator = target;
      }
      i.clipboard = clipboard;
      i.scheduler = timer;
      i.restores = restores;
      // Work for the main thread runs on the spot and sleeps take no time, so the clock moves only
      // through the timer's waits.
      i.run_on_main = [](std::function<void()> fn) {
        fn();
        return true;
      };
      i.sleep = [](std::chrono::milliseconds) {};
      i.clock = &clock;
      return i;
    };
    s.foreground = foreground;
    s.recorder = recorder;
    s.transcribe = [this](std::vector<float> samples) { return engine->transcribe(std::move(samples)); };
    s.auth_token = [this]() -> Result<std::optional<std::string>> { return token; };
    s.chat = [this](const settings::PostProcessProvider& p, const std::string& key, const std::string& model,
                    const std::string& system, const std::string& user) {
      EXPECT_EQ(system.rfind("Tu es un assistant d'édition de texte.", 0), 0u);
      // Recorded before the hook and the result, so a request that ends in an error is listed too.
      // The brackets make spaces around the model name visible.
      requests.push_back(fmt::format("{} key={} model=[{}] {}", p.id, key, model, user));
      // Plays what the user does while the model is working, such as changing the window or
      // copying something else.
      if (during_chat) during_chat();
      return chat_result;
    };
    s.events = test_support::forward_events([this](std::string_view name, const OrderedJson& payload) {
      events.push_back(fmt::format("{} {}", name, payload.dump()));
    });
    s.timer = timer;
    s.blocking = blocking;
    s.clock = &clock;
    return s;
  }

  // Presses the binding through the action table and lets the run go to its end.
  void run() {
    ActionServices a;
    a.command_mode = std::make_shared<CommandMode>(services());
    ActionMap table(std::move(a));
    table.lookup_action("command_mode")->start("command_mode", "ctrl+shift+k", std::nullopt);
    // One job or one wait per round. A queued job goes first, and when there is one the timer is
    // not asked, so time passes only while no job is ready. The run is over when both are empty;
    // the count turns an endless run into a failure.
    for (int guard = 0; guard < 100000; ++guard)
      if (!blocking->run_one() && !timer->fire_next()) return;
    FAIL() << "the run never ended";
  }

  // Declared first and so destroyed last, which keeps the directory until the store with its
  // settings file is gone.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  ManualClock clock;
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>(clock);
  std::shared_ptr<ManualExecutor> blocking = std::make_shared<ManualExecutor>();
  std::shared_ptr<framework::fake::FakeClipboard> clipboard = std::make_shared<framework::fake::FakeClipboard>();
  std::shared_ptr<TargetApp> target = std::make_shared<TargetApp>(clipboard);
  std::shared_ptr<insertion::ClipboardRestoreState> restores = std::make_shared<insertion::ClipboardRestoreState>();
  std::shared_ptr<platform::fake::FakeForegroundWindow> foreground =
      std::make_shared<platform::fake::FakeForegroundWindow>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  bool input_ready = true;
  // What the clipboard should hold at the end of a failed run. A setup that starts with another
  // clipboard text has to change this as well.
  std::string earlier = "earlier";
  std::optional<std::string> token;
  // The blank edges are there to be trimmed: tests expect "HELLO WORLD" to be pasted.
  llm::ChatResult chat_result = std::optional<std::string>("\n HELLO WORLD \n");
  std::function<void()> during_chat;
  std::vector<std::string> requests;
  std::vector<std::string> events;
};

// Uses the same JSON writer as the recorded events, so quotes and accented letters come out alike
// on both sides.
std::string error_event(const std::string& message) {
  return "command-mode-error " + OrderedJson{{"message", message}}.dump();
}
const std::string kStarted = R"(command-mode-started {"max_duration_secs":8})";
const std::string kProcessing = "command-mode-processing null";
const std::string kFinished = "command-mode-finished null";

TEST(CommandMode, ARunCopiesTheSelectionAsksTheModelAndPastesTheAnswerOverIt) {
  Rig t;
  t.run();
  EXPECT_EQ(t.events, (std::vector<std::string>{kStarted, kProcessing, kFinished}));
  ASSERT_EQ(t.requests.size(), 1u);
  // The selection "  hello world " and the transcript "  make it upper case " both reach the model
  // trimmed.
  EXPECT_EQ(t.requests[0], "custom key=k1 model=[m1] Texte sélectionné :\nhello world\n\nCommande : make it upper case");
  EXPECT_EQ(t.target->pasted, (std::vector<std::string>{"HELLO WORLD"}));
  // The copy waited 250 ms; the selection arrived at the first check 100 ms later.
  EXPECT_EQ(t.recorder->started_at, 350);
  // run() goes on until no wait is left, so a restore that was scheduled after the paste has had
  // its turn by now.
  EXPECT_EQ(t.clipboard->read_text(), Result<std::string>("earlier")) << "the earlier clipboard text is not back";
}

// Before the recording starts, a failure gives one error event and nothing else. Once it has
// started, the run ends with the finished event, even when the engine task crashes and no error
// event is sent.
TEST(CommandMode, EachFailureReportsItsMessageAndFinishesOnlyAfterTheRecordingStarted) {
  const std::string blank_selection = "Sélectionne du texte avant d'utiliser le Command Mode.";
  const std::string unchanged = "Impossible de capturer le texte sélectionné — sélectionne du texte puis réessaie.";
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::vector<std::string> events;
    bool recorded;
  };
  // The provider is checked at the start and again after the transcript, with a different message
  // for each. The ASSERT inside a setup leaves only that lambda, so the case would still go on to
  // run.
  const Case cases[] = {
      {"no provider chosen",
       [](auto& t) { ASSERT_TRUE(t.store->update_settings([](auto& s) { s.post_process_provider_id = "gone"; })); },
       {error_event("Command Mode nécessite un fournisseur LLM. Configure-le dans Paramètres → Dictée.")}, false},
      {"no keystroke simulator", [](auto& t) { t.input_ready = false; },
       {error_event("Système d'entrée non initialisé.")}, false},
      {"the copy task fails", [](auto& t) { t.target->throw_on_copy = true; },
       {error_event("Erreur lors de la copie du texte sélectionné.")}, false},
      {"nothing selected, blank clipboard",
       [](auto& t) {
         // With no copy and a blank clipboard, the message is the one for a blank selection. The
         // next case but one keeps "earlier" on the clipboard and gets the message for an
         // unchanged one.
         t.earlier = "";
         t.clipboard->external_write("");
         t.target->copies.reset();
       },
       {error_event(blank_selection)}, false},
      {"a blank selection", [](auto& t) { t.target->copies = " \n "; }, {error_event(blank_selection)}, false},
      {"nothing selected, clipboard unchanged", [](auto& t) { t.target->copies.reset(); }, {error_event(unchanged)},
       false},
      {"the primary selection equals the earlier clipboard text",
       [](auto& t) {
         // The copy shortcut does nothing here, and a primary selection equal to the old clipboard
         // text is not accepted as a new selection.
         t.target->copies.reset();
         t.clipboard->set_primary("earlier");
       },
       {error_event(unchanged)}, false},
      {"a recording is running", [](auto& t) { t.recorder->start_ok = false; },
       {error_event("Failed to start recording (a dictation may already be in progress).")}, false},
      {"no recording", [](auto& t) { t.recorder->samples.reset(); },
       {kStarted, error_event("No audio captured for the command."), kFinished}, true},
      {"an empty recording", [](auto& t) { t.recorder->samples = std::vector<float>(); },
       {kStarted, error_event("No audio captured for the command."), kFinished}, true},
      {"the engine task crashes", [](auto& t) { t.engine->throws = true; }, {kStarted, kProcessing, kFinished}, true},
      {"an engine error", [](auto& t) { t.engine->result = tl::unexpected(Error("model missing")); },
       {kStarted, kProcessing, error_event("Error transcribing the command."), kFinished}, true},
      {"nothing recognised",
       [](auto& t) { t.engine->result = transcription::TranscriptionOutput{" \t", {}, {}, {}, {}, {}}; },
       {kStarted, kProcessing, error_event("Voice command not recognized. Please try again."), kFinished}, true},
      {"the provider went away meanwhile",
       [](auto& t) {
         // By now the check at the start has passed, so this reaches the later one and gives its
         // message.
         t.engine->during = [&t] {
           ASSERT_TRUE(t.store->update_settings([](auto& s) { s.post_process_provider_id = "gone"; }));
         };
       },
       {kStarted, kProcessing, error_event("No LLM provider configured."), kFinished}, true},
      {"a blank model",
       [](auto& t) { ASSERT_TRUE(t.store->update_settings([](auto& s) { s.post_process_models["custom"] = " "; })); },
       {kStarted, kProcessing, error_event("No LLM model configured. Choose a model in Settings → Dictation."),
        kFinished},
       true},
      {"a request error", [](auto& t) { t.chat_result = tl::unexpected(llm::ChatError{"HTTP 500", 500}); },
       {kStarted, kProcessing, error_event("Erreur LLM : HTTP 500"), kFinished}, true},
      {"no answer", [](auto& t) { t.chat_result = std::optional<std::string>(); },
       {kStarted, kProcessing, error_event("Le LLM n'a retourné aucun résultat."), kFinished}, true},
      {"a blank answer", [](auto& t) { t.chat_result = std::optional<std::string>(" \n"); },
       {kStarted, kProcessing, error_event("Le LLM n'a retourné aucun résultat."), kFinished}, true},
      {"the cloud provider without sign-in",
       [](auto& t) {
         ASSERT_TRUE(t.store->update_settings([](auto& s) { s.post_process_provider_id = "quillora-cloud"; }));
       },
       {kStarted, kProcessing, error_event("Erreur LLM : Quillora Cloud requires sign-in"), kFinished}, true},
      {"the paste fails", [](auto& t) { t.target->fail_paste = true; },
       {kStarted, kProcessing, error_event("Erreur lors du collage : Failed to click V key: no keyboard"), kFinished},
       true},
      {"another window has the focus",
       [](auto& t) { t.during_chat = [&t] { t.foreground->window_id = 8; }; },
       {kStarted, kProcessing, error_event("Erreur lors du collage : the focused window changed"), kFinished}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so settings, clipboard and clock start from the same state.
    Rig t;
    c.setup(t);
    t.run();
    EXPECT_EQ(t.events, c.events);
    EXPECT_EQ(t.recorder->started_at.has_value(), c.recorded);
    EXPECT_TRUE(t.target->pasted.empty());
    // Whatever the copy put there gives way to the earlier text again.
    EXPECT_EQ(t.clipboard->read_text(), Result<std::string>(t.earlier));
  }
}

// A model name of a single space counts as missing in the failure table, yet " m1 " goes out with
// its spaces. The cloud provider's stored key is empty in the rig, so the key in the request can
// only be the token.
TEST(CommandMode, TheModelNameGoesOutUntrimmedAndTheCloudTakesTheSignInToken) {
  struct Case {
    const char* provider;
    const char* model;
    std::optional<std::string> token;
    const char* request;
  } cases[] = {
      {"custom", " m1 ", {}, "custom key=k1 model=[ m1 ]"},
      {"quillora-cloud", "cloud-model", "tok", "quillora-cloud key=tok model=[cloud-model]"},
  };
  for (const auto& c : cases) {
    Rig t;
    ASSERT_TRUE(t.store->update_settings([&](auto& s) {
      s.post_process_provider_id = c.provider;
      s.post_process_models[c.provider] = c.model;
    }));
    t.token = c.token;
    t.run();
    ASSERT_EQ(t.requests.size(), 1u) << c.provider;
    // Just the start is compared, because the selection and the command follow in the same string.
    EXPECT_EQ(t.requests[0].rfind(c.request, 0), 0u) << t.requests[0];
    EXPECT_EQ(t.target->pasted, (std::vector<std::string>{"HELLO WORLD"}));
  }
}

TEST(CommandMode, ASelectionThatOnlyThePrimarySelectionShowsIsTaken) {
  Rig t;
  // Ctrl+C now does nothing, so the text can come only from the primary selection. It has to
  // differ from "earlier", or the run would report an unchanged clipboard.
  t.target->copies.reset();
  t.clipboard->set_primary("hello world");
  t.run();
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_NE(t.requests[0].find("Texte sélectionné :\nhello world\n"), std::string::npos);
  // Taken at the first check, without waiting for the other three.
  EXPECT_EQ(t.recorder->started_at, 350);
  EXPECT_EQ(t.target->pasted, (std::vector<std::string>{"HELLO WORLD"}));
  EXPECT_EQ(t.clipboard->read_text(), Result<std::string>("earlier"));
}

// Silence counts from the last speech: 1400 + 600 = 2000 is met exactly, while 1400 + 1200 = 2600
// is followed by a stop at 2640. The values are exact, so they depend on the rhythm of the waits
// too. Speech that ends at 450 ms does not arm the silence stop, so that row runs to 8000. Speech
// from 9000 lies past the limit and is not reached.
TEST(CommandMode, TheRecordingStopsAfterTheSilenceThatFollowsSpeechOrAtEightSeconds) {
  struct Case {
    const char* name;
    int64_t from, to;
    uint64_t adaptive;
    int64_t stops_after;  // ms after the start of the recording
  } cases[] = {
      {"speech 0.3-1.4 s, default 1200 ms", 300, 1400, 0, 2640},
      {"speech 0.3-1.4 s, learned 600 ms", 300, 1400, 600, 2000},
      {"speech only before 500 ms", 100, 450, 0, 8000},
      {"speech to the end", 300, 9000, 0, 8000},
      {"no speech", 9000, 9000, 0, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.recorder->speech_from = c.from;
    t.recorder->speech_to = c.to;
    t.recorder->threshold = c.adaptive;
    t.run();
    ASSERT_TRUE(t.recorder->started_at && t.recorder->stopped_at);
    // Taking the difference leaves out the time spent on copying the selection before the
    // recording began.
    EXPECT_EQ(*t.recorder->stopped_at - *t.recorder->started_at, c.stops_after);
  }
}

// Text that the user copied during the request stays, because it is neither the selection nor the
// answer; the answer is still inserted in that case. With CopyToClipboard the answer itself is
// meant to remain.
TEST(CommandMode, TheEarlierClipboardTextComesBackOnlyOverTheSelectionOrTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    const char* clipboard;
  } cases[] = {
      {"pasted through the clipboard", [](auto&) {}, "earlier"},
      {"typed directly",
       [](auto& t) { ASSERT_TRUE(t.store->update_settings([](auto& s) { s.paste_method = settings::PasteMethod::Direct; })); },
       "earlier"},
      {"failed after the copy", [](auto& t) { t.chat_result = tl::unexpected(llm::ChatError{"down", std::nullopt}); },
       "earlier"},
      {"the user copied something meanwhile", [](auto& t) { t.during_chat = [&t] { t.clipboard->external_write("mine"); }; },
       "mine"},
      {"the user keeps pastes on the clipboard",
       [](auto& t) {
         ASSERT_TRUE(t.store->update_settings(
             [](auto& s) { s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard; }));
       },
       "HELLO WORLD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.setup(t);
    t.run();
    EXPECT_EQ(t.clipboard->read_text(), Result<std::string>(c.clipboard));
    // Pasted and typed texts are added up, so one insertion is expected whichever method is set,
    // and none after a failed request. The std::string makes this a comparison of text, where two
    // C strings would compare addresses.
    EXPECT_EQ(t.target->pasted.size() + t.target->typed.size(), c.name == std::string("failed after the copy") ? 0u : 1u);
  }
}

}  // namespace
}  // namespace quillora::dictation
