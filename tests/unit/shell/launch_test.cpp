#include <gtest/gtest.h>

#include "diagnostics/runtime_observability.h"
#include "framework/fake/fake_desktop.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
#include "shell/shortcut_startup.h"
#include "test_support/temp_dir.h"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;

TEST(Launch, Decision) {
  struct Case {
    const char* name;
    bool cli_hidden, no_tray, setting_hidden, show_tray, tray_available;
    bool lean, hide_tray, warn;
  };
  const Case cases[] = {
      {"hidden with a tray", true, false, false, true, true, true, false, false},
      {"hidden by the setting with a tray", false, false, true, true, true, true, false, false},
      {"hidden with --no-tray", true, true, false, true, true, false, true, true},
      {"hidden, tray setting off", false, false, true, false, true, false, false, true},
      {"hidden, no tray icon", true, false, false, true, false, false, false, true},
      {"--no-tray, shown", false, true, false, true, true, false, true, false},
      {"plain", false, false, false, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decide_launch(c.cli_hidden, c.no_tray, c.setting_hidden, c.show_tray, c.tray_available);
    EXPECT_EQ(d.background_lean, c.lean);
    EXPECT_EQ(d.hide_tray, c.hide_tray);
    EXPECT_EQ(d.warn_forced_visible, c.warn);
  }
}

// Holds every delayed call until the test runs it.
class ManualTimer final : public StartupTimer {
 public:
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  std::vector<Pending> pending;
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    pending.push_back({delay, std::move(fn)});
  }
  // Runs the calls due at `delay`, in order.
  void run(std::chrono::milliseconds delay) {
    auto due = std::move(pending);
    pending.clear();
    for (auto& p : due) {
      if (p.delay == delay)
        p.fn();
      else
        pending.push_back(std::move(p));
    }
  }
};

// Counts the starts instead of bringing up X11 input and a shortcut thread.
struct CountingInputRuntime final : InputRuntime {
  int starts = 0;
  void start(framework::App&) override { ++starts; }
};

struct Desktop {
  std::shared_ptr<framework::App> app;
  std::shared_ptr<CountingInputRuntime> input = std::make_shared<CountingInputRuntime>();
  std::shared_ptr<framework::fake::FakeWindows> windows = std::make_shared<framework::fake::FakeWindows>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  Desktop() {
    framework::AppBuilder builder({.use_default_main_context = false});
    app = *builder.build({"com.quillora.test", "Quillora"});
    app->manage<framework::Windows>(windows);
    app->manage<StartupTimer>(timer);
    app->manage<InputRuntime>(input);
    MAIN_PAGE_LOADED = false;
    MAIN_PAGE_READY_HANDLED = false;
    MAIN_WINDOW_AWAITING_READY = false;
    FRONTEND_READY = false;
    BACKGROUND_LEAN_LAUNCH = false;
  }
};

TEST(Launch, InteractiveLaunchShowsAtOnceAndSchedulesBothGuards) {
  Desktop d;
  apply_launch_mode(*d.app, {});
  EXPECT_EQ(d.input->starts, 1);
  ASSERT_TRUE(d.windows->exists("main"));
  EXPECT_TRUE(d.windows->windows.at("main").visible);
  ASSERT_EQ(d.timer->pending.size(), 2u);
  EXPECT_EQ(d.timer->pending[0].delay, 8000ms);
  EXPECT_EQ(d.timer->pending[1].delay, 20000ms);
  d.timer->run(8000ms);
  d.timer->run(20000ms);
  EXPECT_FALSE(MAIN_WINDOW_AWAITING_READY.load());
}

// The launch holds the shortcuts back until its microphone standby settles; a launch
// without an audio manager has nothing to open, and its shortcuts wait for nothing.
TEST(Launch, TheShortcutsWaitForTheStandbyWhichSettlesWithoutAnAudioManager) {
  Desktop d;
  apply_launch_mode(*d.app, {});
  auto gate = d.app->state<MicrophoneStandbyGate>();
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->wait_for(0ms));
  const auto began = std::chrono::steady_clock::now();
  wait_for_launch_standby(*d.app);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);

  // A gate nobody settles holds a waiter for its limit only.
  MicrophoneStandbyGate unsettled;
  EXPECT_FALSE(unsettled.wait_for(20ms));
  unsettled.settle();
  EXPECT_TRUE(unsettled.wait_for(0ms));
}

// The tray registers with its host while the main loop runs; the main window, whose
// making holds the loop, waits for it. The web engine's load starts only once the window
// is shown: showing the first window while the engine loads waits for the dynamic loader
// (the load holds its lock), and the load holds back every thread the program starts.
// The window maps before its page is made. A tray host that never answers holds the
// window no longer than the registration wait; without a shown tray nothing waits, nor
// does a launch a WebDriver session drives (it asks for the page as soon as it connects).
TEST(Launch, TheMainWindowWaitsForTheTrayAndTheEngineForTheWindow) {
  enum class Tray { registers, never_answers, not_shown, no_tray_flag, driven };
  for (Tray c : {Tray::registers, Tray::never_answers, Tray::not_shown, Tray::no_tray_flag, Tray::driven}) {
    Desktop d;
    auto tray = std::make_shared<framework::fake::FakeTray>();
    d.app->manage<framework::Tray>(tray);
    TRAY_AVAILABLE = c != Tray::not_shown;
    LaunchDecision decision;
    decision.hide_tray = c == Tray::no_tray_flag;
    decision.driven = c == Tray::driven;
    bool shown_before_load = false;
    d.windows->on_prepare = [&] {
      shown_before_load = d.windows->exists("main") && d.windows->windows.at("main").visible;
    };
    apply_launch_mode(*d.app, decision);
    TRAY_AVAILABLE = false;
    if (c == Tray::not_shown || c == Tray::no_tray_flag || c == Tray::driven) {
      ASSERT_TRUE(d.windows->exists("main"));
      EXPECT_TRUE(d.windows->windows.at("main").visible) << static_cast<int>(c);
      EXPECT_EQ(d.windows->pages, std::vector<std::string>{"main"}) << static_cast<int>(c);
      EXPECT_EQ(d.windows->prepared, 1) << "without a tray the web engine loads at once";
      EXPECT_TRUE(shown_before_load) << "the window is shown before the engine loads";
      continue;
    }
    EXPECT_FALSE(d.windows->exists("main")) << "the window waits for the tray";
    EXPECT_EQ(d.windows->prepared, 0) << "the web engine waits for the window";
    if (c == Tray::registers) {
      tray->registers();
    } else {
      d.timer->run(kTrayRegistrationWait);
    }
    ASSERT_TRUE(d.windows->exists("main")) << static_cast<int>(c);
    EXPECT_TRUE(d.windows->windows.at("main").visible);
    EXPECT_EQ(d.windows->pages, std::vector<std::string>{"main"}) << static_cast<int>(c);
    EXPECT_EQ(d.windows->prepared, 1) << "the web engine loads once the window is shown";
    EXPECT_TRUE(shown_before_load) << "the window is shown before the engine loads";
    // The later of the two finds the window open and opens nothing more.
    if (c == Tray::registers) d.timer->run(kTrayRegistrationWait);
    else tray->registers();
    EXPECT_EQ(d.windows->pages.size(), 1u);
    EXPECT_EQ(d.windows->prepared, 1);
  }
}

TEST(Launch, LeanLaunchCreatesNoWindowAndReleasesALaterHiddenOne) {
  Desktop d;
  apply_launch_mode(*d.app, {true, false, false});
  EXPECT_EQ(d.input->starts, 1) << "the lean launch still brings up the shortcuts";
  EXPECT_FALSE(d.windows->exists("main"));
  EXPECT_TRUE(d.timer->pending.empty());
  // A later show recreates it; its pages report ready; it is hidden again; 8 s later
  // it is released for real (not only hidden).
  show_main_window(*d.app);
  handle_desktop_ui_ready(*d.app);
  ASSERT_TRUE(d.windows->exists("main"));
  (void)d.windows->hide("main");
  d.timer->run(250ms);
  d.timer->run(8000ms);
  EXPECT_FALSE(d.windows->exists("main"));
}

// A recreated main window owes one show: whichever of the readiness event and the
// fallback comes first performs it; the other finds nothing owed.
TEST(Launch, ARecreatedWindowGetsExactlyOneOwedShow) {
  Desktop d;
  show_main_window(*d.app);  // recreated: a show is owed
  ASSERT_TRUE(MAIN_WINDOW_AWAITING_READY.load());
  (void)d.windows->hide("main");
  MAIN_PAGE_LOADED = true;
  frontend_ready_fallback(*d.app);
  EXPECT_TRUE(d.windows->windows.at("main").visible);
  EXPECT_FALSE(MAIN_WINDOW_AWAITING_READY.load());
  (void)d.windows->hide("main");
  handle_desktop_ui_ready(*d.app);
  EXPECT_FALSE(d.windows->windows.at("main").visible) << "the fallback already gave the owed show";

  // Page not loaded at 8 s: kept hidden and still owed; the watchdog at 20 s shows it
  // and, with the pages loaded and the window still not visible, restores it natively.
  Desktop e;
  show_main_window(*e.app);
  (void)e.windows->hide("main");
  frontend_ready_fallback(*e.app);
  EXPECT_TRUE(MAIN_WINDOW_AWAITING_READY.load());
  EXPECT_FALSE(e.windows->windows.at("main").visible);
  visible_launch_watchdog(*e.app);
  EXPECT_TRUE(e.windows->windows.at("main").visible);
}

// The early press watch as the start-up reads it: the presses given, stopped when asked.
class GivenEarlyPresses final : public platform::EarlyPresses {
 public:
  std::vector<platform::EarlyPress> given;
  bool stopped = false;
  std::vector<platform::EarlyPress> presses() override { return given; }
  platform::EarlyTime since() const override { return {}; }
  bool watching() override { return !stopped; }
  void stop() override { stopped = true; }
};

// A dictation shortcut pressed and let go before the shortcuts were registered reached
// nothing: the user is told, once per such shortcut, as soon as the main page listens
// (a notice sent before then reaches no one). One still held is not (the shortcuts take
// it), nor a press after the registration, one without the shortcut's modifiers, or one
// of the shortcuts that exist only while a dictation records. The watch ends a while
// after the registration.
TEST(Launch, AShortcutLetGoBeforeItExistedIsTold) {
  using platform::EarlyPress;
  using platform::Key;
  using platform::Modifiers;
  const platform::EarlyTime t0{};
  const auto registering = t0 + 1000ms;
  const Modifiers ctrl(Modifiers::CTRL_LEFT);
  struct Case {
    const char* name;
    EarlyPress press;
    bool told;
    bool page_ready_first = false;  // the main page said it was ready before the registration
  };
  const Case cases[] = {
      {"let go before", {Key::Space, ctrl, t0 + 100ms, 1, t0 + 300ms, false}, true},
      {"let go before, the page ready first", {Key::Space, ctrl, t0 + 100ms, 1, t0 + 300ms, false}, true, true},
      {"held from before the watch, let go", {Key::Space, ctrl, t0, 1, t0 + 300ms, true}, true},
      {"still held", {Key::Space, ctrl, t0 + 100ms, 1, std::nullopt, false}, false},
      {"pressed after the registration", {Key::Space, ctrl, t0 + 1200ms, 1, t0 + 1300ms, false}, false},
      {"without Control", {Key::Space, Modifiers(), t0 + 100ms, 1, t0 + 300ms, false}, false},
      {"the cancel key", {Key::Escape, Modifiers(), t0 + 100ms, 1, t0 + 300ms, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    test_support::TempDir dir;
    d.app->manage(std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                            std::make_shared<platform::FakeCredentialStore>()));
    d.app->manage(std::make_shared<diagnostics::RuntimeObservability>(1));
    auto early = std::make_shared<GivenEarlyPresses>();
    early->given = {c.press};
    d.app->manage<platform::EarlyPresses>(early);
    std::vector<std::string> told;
    d.app->listen("runtime-error", [&](const framework::Event& e) {
      told.push_back(e.payload["code"].get<std::string>() + ": " + e.payload["message"].get<std::string>());
    });
    if (c.page_ready_first) handle_desktop_ui_ready(*d.app);
    tell_presses_before_shortcuts(*d.app, registering);
    if (!c.page_ready_first) {
      EXPECT_TRUE(told.empty()) << "told before the page listens";
      handle_desktop_ui_ready(*d.app);
    }
    if (c.told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0],
                "SHORTCUT_PRESSED_BEFORE_READY: The shortcut ctrl+space was pressed before Quillora was ready; press "
                "it again to dictate.");
    } else {
      EXPECT_TRUE(told.empty()) << told[0];
    }
    EXPECT_FALSE(early->stopped);
    d.timer->run(std::chrono::duration_cast<std::chrono::milliseconds>(kEarlyPressWatchAfterShortcuts));
    EXPECT_TRUE(early->stopped);
  }
}

}  // namespace
}  // namespace quillora::shell
