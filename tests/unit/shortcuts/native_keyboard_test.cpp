/*
 * Tests the layer that ties named bindings to hotkeys: a binding is registered with its text, and
 * the handler is told its id, that text and whether it was pressed. Registering and unregistering
 * answer the caller directly, but the handler runs on the manager's own thread. What it records is
 * therefore kept under a mutex, and tests wait for a number of calls before they compare. The last
 * tests cover a press already held at registration, a missing listener and a shutdown with
 * requests still waiting.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/fake/fake_keyboard.h"
#include "shortcuts/native_keyboard.h"
#include "shortcut_test_support.h"

namespace quillora::shortcuts {
namespace {

using platform::Key;
using M = platform::Modifiers;

using Call = HandlerCall;

// `state` is declared last so that it is destroyed first: its handler captures `this` and writes
// to `calls` under `mutex`, which must both still exist while the manager thread can run it.
class NativeManager : public ::testing::Test {
 protected:
  std::shared_ptr<platform::fake::FakeKeyboard> keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  std::mutex mutex;
  std::vector<Call> calls;
  std::shared_ptr<NativeKeyboardState> state;

  void SetUp() override {
    state = NativeKeyboardState::start(
        [this](const std::string& b, const std::string& h, bool p, platform::KeyEventTime) {
          std::lock_guard lock(mutex);
          calls.push_back({b, h, p});
        },
        keyboard->factory());
  }
  // Returns a copy made under the lock, once there are at least `n` calls or after 2 seconds. The
  // copy holds all calls so far, so a surplus one that has arrived, or a missing one, fails the
  // comparison instead of blocking the test.
  std::vector<Call> wait_calls(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (calls.size() >= n || std::chrono::steady_clock::now() > deadline) return calls;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The text goes into both of the last two fields, so it does not matter to these tests which of
  // them is read.
  static settings::ShortcutBinding binding(std::string id, std::string text) { return {id, id, "", text, text}; }
};

TEST_F(NativeManager, RegisteredBindingsReachTheHandlerWithTheirStoredText) {
  // The leading space and the capitals do not stop the text from parsing, and the handler must get
  // it back unchanged, not in a normalised spelling.
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", " Ctrl+Space")));
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->key(Key::Space, true);
  keyboard->key(Key::Space, false);
  EXPECT_EQ(wait_calls(2), (std::vector<Call>{{"transcribe", " Ctrl+Space", true}, {"transcribe", " Ctrl+Space", false}}));
}

TEST_F(NativeManager, ReplyTexts) {
  auto bad = state->register_native_shortcut(binding("transcribe", "ctrl+foo"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Failed to parse hotkey 'ctrl+foo': Unknown key: foo");
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", "ctrl+space")));
  // Another spelling of the same keys. The clash is found on the parsed hotkey, not on the text,
  // and the manager's own message is passed on behind a prefix.
  auto taken = state->register_native_shortcut(binding("other", "control+SPACE"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "Failed to register hotkey: Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  // Removing a binding that was never registered counts as success, so callers need not keep
  // track.
  EXPECT_TRUE(state->unregister_native_shortcut(binding("never", "f1")));
}

TEST_F(NativeManager, ReRegisteringABindingReplacesItsHotkey) {
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", "ctrl+space")));
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", "alt+space")));
  keyboard->modifier(M::CTRL_LEFT, true);
  EXPECT_FALSE(keyboard->key(Key::Space, true));  // the old hotkey is gone, not swallowed
  keyboard->key(Key::Space, false);
  keyboard->modifier(M::CTRL_LEFT, false);
  keyboard->modifier(M::OPT_LEFT, true);
  EXPECT_TRUE(keyboard->key(Key::Space, true));
  EXPECT_EQ(wait_calls(1), (std::vector<Call>{{"transcribe", "alt+space", true}}));
  // One unregistration removes the binding completely.
  ASSERT_TRUE(state->unregister_native_shortcut(binding("transcribe", "")));
  // Everything is let go and Alt pressed anew, so the key-down that follows would be a fresh press
  // if the hotkey still existed.
  keyboard->key(Key::Space, false);
  keyboard->modifier(M::OPT_LEFT, false);
  keyboard->modifier(M::OPT_LEFT, true);
  EXPECT_FALSE(keyboard->key(Key::Space, true));
}

TEST_F(NativeManager, ARefusedReRegistrationKeepsTheOldHotkey) {
  ASSERT_TRUE(state->register_native_shortcut(binding("pause", "f6")));
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", "ctrl+space")));
  // "pause" already holds f6, so the request is refused. The old hotkey may only be given up once
  // the new one has been accepted, or the binding would be left with none.
  ASSERT_FALSE(state->register_native_shortcut(binding("transcribe", "f6")));
  keyboard->modifier(M::CTRL_LEFT, true);
  EXPECT_TRUE(keyboard->key(Key::Space, true));
  EXPECT_EQ(wait_calls(1), (std::vector<Call>{{"transcribe", "ctrl+space", true}}));
}

// A press of the hotkey held from before its registration, as the start-up's early watch
// tells it: taken at the registration, from the key-down the watch saw, when the keyboard
// still holds it; its release then ends it as any press's does.
TEST(NativeManagerHeldFromBefore, APressHeldThroughTheRegistrationIsTakenFromItsKeyDown) {
  // Whether the keys go down before the listener exists, so that it never sees the key-down, or
  // after it runs but before the hotkey is registered.
  enum class Down { before_the_listener, after_the_listener };
  struct Case {
    const char* name;
    Down down;
    std::optional<uint32_t> watch_saw;  // the key-down the watch gives
    bool let_go_before_registering;     // the watch late: it still shows the press held
    bool modifier_up_first;             // the release of Ctrl ends it, Space still down
    bool taken;
  };
  const Case cases[] = {
      {"held before the listener began", Down::before_the_listener, 1234, false, false, true},
      {"pressed between the listener's start and the registration", Down::after_the_listener, 1234, false, false,
       true},
      {"held before the listener began, Ctrl let go first", Down::before_the_listener, 1234, false, true, true},
      {"the watch saw no press", Down::before_the_listener, std::nullopt, false, false, false},
      {"let go before the registration, the watch not told yet", Down::before_the_listener, 1234, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<platform::KeyEventTime> times;
    // Ctrl goes down first, because a hotkey is matched at the key-down of its key with the
    // modifiers held at that moment.
    auto hold = [&] {
      keyboard->modifier(M::CTRL_LEFT, true);
      keyboard->key(Key::Space, true);
    };
    if (c.down == Down::before_the_listener) hold();
    auto state = NativeKeyboardState::start(
        [&](const std::string& b, const std::string& h, bool p, platform::KeyEventTime time) {
          std::lock_guard lock(mutex);
          calls.push_back({b, h, p});
          times.push_back(time);
        },
        keyboard->factory());
    if (c.down == Down::after_the_listener) {
      // A hotkey of its own, pressed after it, tells that the listener's events up to
      // the press have been matched.
      ASSERT_TRUE(state->register_native_shortcut({"probe", "", "", "ctrl+f9", "ctrl+f9"}));
      hold();
      keyboard->key(Key::F9, true);
      keyboard->key(Key::F9, false);
      for (int i = 0; i < 400; ++i) {
        {
          std::lock_guard lock(mutex);
          // The two calls are the probe's press and release. Events are matched in order, so the
          // earlier Space has been handled by then without a hotkey to match it.
          if (calls.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::lock_guard lock(mutex);
      ASSERT_EQ(calls.size(), 2u);
      // Emptied so that the counts and times below belong to "transcribe" alone.
      calls.clear();
      times.clear();
    }
    if (c.let_go_before_registering) {
      keyboard->key(Key::Space, false);
      keyboard->modifier(M::CTRL_LEFT, false);
    }
    std::optional<platform::Hotkey> asked;
    ASSERT_TRUE(state->register_native_shortcut(
        {"transcribe", "", "", "ctrl+space", "ctrl+space"},
        [&](const platform::Hotkey& hotkey, std::chrono::steady_clock::time_point) {
          asked = hotkey;
          return c.watch_saw;
        }));
    // The watch is asked in all rows, also where the press is then not taken: its answer of 1234
    // does not count once the keyboard no longer holds the keys.
    EXPECT_EQ(asked, platform::parse_hotkey("ctrl+space").value());
    auto wait = [&](size_t n) {
      for (int i = 0; i < 400; ++i) {
        {
          std::lock_guard lock(mutex);
          if (calls.size() >= n) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::lock_guard lock(mutex);
      return std::pair(calls, times);
    };
    const Call press{"transcribe", "ctrl+space", true}, release{"transcribe", "ctrl+space", false};
    if (c.taken) {
      EXPECT_EQ(wait(1).first, std::vector<Call>{press});
      if (c.modifier_up_first) {
        keyboard->modifier(M::CTRL_LEFT, false);
        // Space is still down here, so this release comes from Ctrl alone. The later Space release
        // must not add a second one.
        EXPECT_EQ(wait(2).first, (std::vector<Call>{press, release}));
      }
    }
    // Ends the held press where it is still running. Where none was taken, these releases must
    // reach the handler as nothing at all.
    keyboard->key(Key::Space, false);
    keyboard->modifier(M::CTRL_LEFT, false);
    // The next press is an ordinary one, timed by its arrival; the events are matched in
    // order, so nothing else came before it.
    hold();
    // Three calls when the held press was taken: its press, its release and the new press.
    // Otherwise the new press is the only one.
    const auto [got, when] = wait(c.taken ? 3 : 1);
    if (c.taken) {
      EXPECT_EQ(got, (std::vector<Call>{press, release, press}));
      // Only the taken press carries the watch's time of 1234; its release and the ordinary press
      // come without one.
      EXPECT_EQ(when, (std::vector<platform::KeyEventTime>{1234, std::nullopt, std::nullopt}));
    } else {
      EXPECT_EQ(got, std::vector<Call>{press});
      EXPECT_EQ(when, std::vector<platform::KeyEventTime>{std::nullopt});
    }
  }
}

TEST(NativeManagerLife, WithoutAListenerEveryCallFailsToSend) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  keyboard->fail_listeners = true;
  // Starting without a listener still gives a state object; the failure shows in the calls made on
  // it. The handler can be empty because no key event will arrive.
  auto state = NativeKeyboardState::start({}, keyboard->factory());
  // Leaves the manager thread time to fail first, so that the calls below meet a manager that has
  // already stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto r = state->register_native_shortcut({"transcribe", "", "", "ctrl+space", "ctrl+space"});
  ASSERT_FALSE(r);
  // The listener's own error is carried into the answer, so the caller learns the cause and not
  // only that sending failed.
  EXPECT_EQ(r.error().message, "Failed to send register command: IO error: no display");
  auto u = state->unregister_native_shortcut({"transcribe", "", "", "ctrl+space", "ctrl+space"});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "Failed to send unregister command: IO error: no display");
}

// Three requests are lined up while the manager thread is held in the handler: a registration, the
// shutdown, then another registration. Once it is let go, the first is carried out and the last
// gets an error instead of waiting for ever.
TEST(NativeManagerLife, ShutdownAnswersWhatCameBeforeAndReleasesWhatCameAfter) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto state = NativeKeyboardState::start(
      [&](const std::string&, const std::string&, bool pressed, platform::KeyEventTime) {
        // Only the press may pass: a promise can be set just once, and a second set_value would
        // throw.
        if (!pressed) return;
        entered.set_value();
        released.wait();  // the manager thread is busy in the handler
      },
      keyboard->factory());
  ASSERT_TRUE(state->register_native_shortcut({"test", "", "", "f1", "f1"}));
  keyboard->key(Key::F1, true);
  entered.get_future().wait();

  // Taken before the shutdown starts, because `state` itself is emptied by another thread while
  // the last request is being made.
  NativeKeyboardState* raw = state.get();
  auto before = std::async(std::launch::async, [raw] { return raw->register_native_shortcut({"a", "", "", "f2", "f2"}); });
  // These pauses give the three requests their order; none of them can finish yet, so there is no
  // result to wait for instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto stopping = std::async(std::launch::async, [&] { state.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto after = std::async(std::launch::async, [raw] { return raw->register_native_shortcut({"b", "", "", "f3", "f3"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  EXPECT_TRUE(before.get());
  auto late = after.get();
  ASSERT_FALSE(late);
  // The text speaks of receiving, not sending: the request was handed over, but the manager ended
  // without answering it.
  EXPECT_EQ(late.error().message, "Failed to receive register response");
  // Waits until the state is destroyed, as its handler refers to the promises in this function.
  stopping.get();
}

}  // namespace
}  // namespace quillora::shortcuts
