// Global shortcuts on a real (virtual) X display, per backend: keys pressed with XTest
// reach the handler once pressed and once released, a registered combination misses the
// focused window while other keys reach it, binding capture talks to "main" only, and
// the keys the application injects itself trigger nothing; the keyboard hook takes a
// shortcut held since before it began.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/gtk/window_host.h"
#include "framework/gtk/x11_global_shortcuts.h"
#include "platform/early_presses.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/x11_services.h"
#include "platform/own_input.h"
#include "shell/app_adapters.h"
#include "shortcuts/shortcut_service.h"
#include "test_support/temp_dir.h"
#include "test_support/desktop_app.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillora {
namespace {

using namespace std::chrono_literals;

struct Call {
  std::string binding, hotkey;
  bool pressed;
  bool operator==(const Call&) const = default;
};

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<platform::KeyEventTime> times;  // each call's key event time
  void add(Call c, platform::KeyEventTime time = std::nullopt) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
    times.push_back(time);
    changed.notify_all();
  }
  std::vector<platform::KeyEventTime> event_times() {
    std::lock_guard lock(mutex);
    return times;
  }
  // Everything recorded once `n` calls arrived, or after `wait` when fewer did.
  std::vector<Call> wait(size_t n, std::chrono::milliseconds wait = 3000ms) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [&] { return calls.size() >= n; });
    return calls;
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
    times.clear();
  }
};

// A plain X client: a focused window that records which key codes reach it, and XTest
// to press keys as the user would.
class Desk {
 public:
  Desk() {
    display_ = XOpenDisplay(nullptr);
    root_ = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root_, 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    std::this_thread::sleep_for(100ms);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~Desk() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  KeyCode code(KeySym sym) { return XKeysymToKeycode(display_, sym); }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, code(sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // Holds the modifiers, taps the key, lets go in reverse order.
  void chord(std::initializer_list<KeySym> modifiers, KeySym main) {
    for (KeySym m : modifiers) key(m, true);
    key(main, true);
    std::this_thread::sleep_for(20ms);
    key(main, false);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) key(*it, false);
  }
  // The key codes pressed in the focused window since the last call.
  std::vector<KeyCode> window_presses() {
    std::this_thread::sleep_for(150ms);
    std::vector<KeyCode> out;
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress) out.push_back(static_cast<KeyCode>(e.xkey.keycode));
    }
    return out;
  }
  bool grab(KeySym sym, unsigned mask) {
    XGrabKey(display_, code(sym), mask, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    return true;
  }

 private:
  Display* display_;
  Window root_;
  Window window_;
};

bool contains(const std::vector<KeyCode>& codes, KeyCode c) {
  return std::find(codes.begin(), codes.end(), c) != codes.end();
}

// Runs `body` on a worker thread while an application with the global-shortcut facility
// runs its loop on this thread.
void run_app(const std::function<void(framework::App&)>& body) {
  test_support::run_desktop_app(body, {.windows = false, .prepare = [](framework::AppBuilder& builder) {
                                         builder.add_facility(framework::gtk::make_global_shortcut_facility());
                                       }});
}

class ShortcutsOnX11 : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());

  std::shared_ptr<shortcuts::ShortcutService> service(framework::App& app, Calls& calls, bool native) {
    EXPECT_TRUE(store->update_settings([native](settings::AppSettings& s) {
      s.keyboard_implementation =
          native ? settings::KeyboardImplementation::NativeKeyboard : settings::KeyboardImplementation::Framework;
      s.bindings["transcribe"].current_binding = "ctrl+alt+k";
    }));
    auto s = shell::shortcut_service_for_app(
        app.shared_from_this(), store,
        [&calls](const std::string& b, const std::string& h, bool p, platform::KeyEventTime t) {
          calls.add({b, h, p}, t);
        },
        [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
    s->initialize();
    std::this_thread::sleep_for(100ms);  // the native listener takes its grabs on its own thread
    return s;
  }
};

class Backend : public ShortcutsOnX11, public ::testing::WithParamInterface<bool> {};

TEST_P(Backend, ACombinationReachesTheHandlerOnceAndMissesTheFocusedWindow) {
  run_app([this](framework::App& app) {
    Calls calls;
    Desk desk;
    auto shortcuts = service(app, calls, GetParam());
    desk.window_presses();
    // The release of the key itself ends the press, while the modifiers are still held.
    desk.key(XK_Control_L, true);
    desk.key(XK_Alt_L, true);
    desk.key(XK_k, true);
    desk.key(XK_k, false);
    const std::string text = "ctrl+alt+k";
    EXPECT_EQ(calls.wait(2), (std::vector<Call>{{"transcribe", text, true}, {"transcribe", text, false}}));
    if (!GetParam()) {
      // The display's own backend stamps each press and release with the X event's time.
      auto times = calls.event_times();
      ASSERT_EQ(times.size(), 2u);
      ASSERT_TRUE(times[0] && times[1]);
      EXPECT_NE(*times[0], 0u);
      EXPECT_LE(*times[0], *times[1]);
    }
    desk.key(XK_Alt_L, false);
    desk.key(XK_Control_L, false);
    auto seen = desk.window_presses();
    EXPECT_FALSE(contains(seen, desk.code(XK_k))) << "the registered combination was swallowed";
    EXPECT_EQ(calls.wait(3, 200ms).size(), 2u);

    // Keys of no shortcut reach the window; with CapsLock on the shortcut still works.
    desk.chord({XK_Control_L, XK_Alt_L}, XK_j);
    EXPECT_TRUE(contains(desk.window_presses(), desk.code(XK_j)));
    desk.key(XK_Caps_Lock, true);
    desk.key(XK_Caps_Lock, false);
    calls.clear();
    desk.chord({XK_Control_L, XK_Alt_L}, XK_k);
    EXPECT_EQ(calls.wait(2).size(), 2u);
    desk.key(XK_Caps_Lock, true);
    desk.key(XK_Caps_Lock, false);

    // What the application injects itself triggers nothing.
    calls.clear();
    {
      platform::OwnInputScope own;
      desk.chord({XK_Control_L, XK_Alt_L}, XK_k);
    }
    EXPECT_TRUE(calls.wait(1, 400ms).empty());

    // Once unregistered, the combination reaches the window again.
    ASSERT_TRUE(shortcuts->unregister_shortcut({"transcribe", "", "", "ctrl+alt+k", "ctrl+alt+k"}));
    std::this_thread::sleep_for(100ms);
    desk.window_presses();
    desk.chord({XK_Control_L, XK_Alt_L}, XK_k);
    EXPECT_TRUE(contains(desk.window_presses(), desk.code(XK_k)));
    EXPECT_TRUE(calls.wait(1, 200ms).empty());
  });
}

TEST_F(ShortcutsOnX11, ACombinationAnotherProgramHoldsIsRefusedByTheFramework) {
  run_app([this](framework::App& app) {
    Calls calls;
    Desk desk;
    auto shortcuts = service(app, calls, false);
    desk.grab(XK_m, ControlMask | Mod1Mask);
    auto r = shortcuts->register_shortcut({"pause", "", "", "ctrl+alt+m", "ctrl+alt+m"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Couldn't register shortcut 'ctrl+alt+m': the X server refused the key grab (another program holds this "
              "combination)");
  });
}

TEST_F(ShortcutsOnX11, CaptureThroughTheKeyboardHookTalksToTheMainWindowOnly) {
  run_app([this](framework::App& app) {
    Calls calls;
    Desk desk;
    auto shortcuts = service(app, calls, true);
    std::mutex mutex;
    std::vector<framework::Event> events;
    app.listen("native-keyboard-event", [&](const framework::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
    ASSERT_TRUE(shortcuts->start_native_keyboard_recording("transcribe"));
    std::this_thread::sleep_for(100ms);
    desk.chord({XK_Control_L}, XK_a);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (shortcuts->native_state()->capture_in_progress && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(shortcuts->native_state()->capture_in_progress) << "one combination ends the capture";
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) EXPECT_EQ(e.target_label, std::optional<std::string>("main"));
    EXPECT_EQ(events[1].payload["hotkey_string"], "ctrl_left+a");
    EXPECT_EQ(events[3].payload["hotkey_string"], "");
  });
}

// A shortcut held from before the keyboard hook began, as a press made right after the
// program's launch is: the early watch saw its key-down, the hook finds it held, and the
// press is taken at once, from that key-down; letting go of one of its modifiers ends it.
TEST_F(ShortcutsOnX11, TheKeyboardHookTakesAShortcutHeldSinceBeforeItBegan) {
  run_app([this](framework::App& app) {
    auto early = platform::linux_x11::watch_early_presses();
    ASSERT_TRUE(early);
    app.manage<platform::EarlyPresses>(early);
    Desk desk;
    desk.key(XK_Control_L, true);
    desk.key(XK_Alt_L, true);
    desk.key(XK_k, true);
    std::optional<platform::EarlyPress> seen;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!seen && std::chrono::steady_clock::now() < until) {
      for (const auto& p : early->presses())
        if (p.key == platform::Key::K) seen = p;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen && seen->down_time);
    Calls calls;
    auto shortcuts = service(app, calls, true);
    const std::string text = "ctrl+alt+k";
    EXPECT_EQ(calls.wait(1), (std::vector<Call>{{"transcribe", text, true}}));
    EXPECT_EQ(calls.event_times(), std::vector<platform::KeyEventTime>{seen->down_time});
    desk.key(XK_Control_L, false);
    EXPECT_EQ(calls.wait(2), (std::vector<Call>{{"transcribe", text, true}, {"transcribe", text, false}}));
    desk.key(XK_k, false);
    desk.key(XK_Alt_L, false);
    EXPECT_EQ(calls.wait(3, 200ms).size(), 2u);
    early->stop();
  });
}

// The display's facility with a slow grab, as on a busy desktop: the time between the
// decision to grab and the grab itself is where a racing removal used to slip in.
class SlowGrab final : public framework::GlobalShortcuts {
 public:
  explicit SlowGrab(std::shared_ptr<framework::GlobalShortcuts> real) : real_(std::move(real)) {}
  bool is_registered(const platform::Hotkey& s) override { return real_->is_registered(s); }
  Status register_shortcut(const platform::Hotkey& s, framework::GlobalShortcutHandler handler) override {
    std::this_thread::sleep_for(2ms);
    return real_->register_shortcut(s, std::move(handler));
  }
  Status unregister_shortcut(const platform::Hotkey& s) override { return real_->unregister_shortcut(s); }

 private:
  std::shared_ptr<framework::GlobalShortcuts> real_;
};

TEST_F(ShortcutsOnX11, RacingStartsAndCancelsLeaveNoGrabTheRecordsDoNotKnow) {
  run_app([this](framework::App& app) {
    Calls calls;
    Desk desk;
    ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::Framework;
      s.bindings["pause"].current_binding = "f6";
      s.bindings["cancel"].current_binding = "escape";
    }));
    auto deps = shell::shortcut_service_deps(
        app.shared_from_this(), store,
        [&calls](const std::string& b, const std::string& h, bool p, platform::KeyEventTime) {
          calls.add({b, h, p});
        },
        [](std::function<void()> task) { task(); });
    deps.facility = [real = deps.facility]() -> std::shared_ptr<framework::GlobalShortcuts> {
      auto facility = real();
      return facility ? std::make_shared<SlowGrab>(facility) : nullptr;
    };
    auto shortcuts = std::make_shared<shortcuts::ShortcutService>(std::move(deps));
    // A dictation's start registers the temporary shortcuts while a cancel removes them.
    for (int pair = 0; pair < 60; ++pair) {
      std::atomic<int> ready{0};
      auto go = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
      };
      std::thread start([&] {
        go();
        shortcuts->register_cancel_shortcut();
        shortcuts->register_temporary_shortcuts();
      });
      go();
      shortcuts->remove_temporary_shortcuts();
      start.join();
      // Whatever won, a later removal frees the key.
      shortcuts->remove_temporary_shortcuts();
    }
    // The key reaches the focused window again, and a new dictation can take it.
    desk.focus();
    desk.window_presses();
    desk.chord({}, XK_F6);
    EXPECT_TRUE(contains(desk.window_presses(), desk.code(XK_F6))) << "F6 stayed grabbed";
    EXPECT_TRUE(shortcuts->register_shortcut({"pause", "", "", "f6", "f6"}));
  });
}

INSTANTIATE_TEST_SUITE_P(X11, Backend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Native" : "Framework"; });

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (auto gtk = quillora::framework::gtk::initialize_gtk(); !gtk) {
    std::fprintf(stderr, "%s\n", gtk.error().message.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
