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
  static settings::ShortcutBinding binding(std::string id, std::string text) { return {id, id, "", text, text}; }
};

TEST_F(NativeManager, RegisteredBindingsReachTheHandlerWithTheirStoredText) {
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
  auto taken = state->register_native_shortcut(binding("other", "control+SPACE"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "Failed to register hotkey: Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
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
  keyboard->key(Key::Space, false);
  keyboard->modifier(M::OPT_LEFT, false);
  keyboard->modifier(M::OPT_LEFT, true);
  EXPECT_FALSE(keyboard->key(Key::Space, true));
}

TEST_F(NativeManager, ARefusedReRegistrationKeepsTheOldHotkey) {
  ASSERT_TRUE(state->register_native_shortcut(binding("pause", "f6")));
  ASSERT_TRUE(state->register_native_shortcut(binding("transcribe", "ctrl+space")));
  ASSERT_FALSE(state->register_native_shortcut(binding("transcribe", "f6")));
  keyboard->modifier(M::CTRL_LEFT, true);
  EXPECT_TRUE(keyboard->key(Key::Space, true));
  EXPECT_EQ(wait_calls(1), (std::vector<Call>{{"transcribe", "ctrl+space", true}}));
}

TEST(NativeManagerLife, WithoutAListenerEveryCallFailsToSend) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  keyboard->fail_listeners = true;
  auto state = NativeKeyboardState::start({}, keyboard->factory());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto r = state->register_native_shortcut({"transcribe", "", "", "ctrl+space", "ctrl+space"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to send register command: IO error: no display");
  auto u = state->unregister_native_shortcut({"transcribe", "", "", "ctrl+space", "ctrl+space"});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "Failed to send unregister command: IO error: no display");
}

TEST(NativeManagerLife, ShutdownAnswersWhatCameBeforeAndReleasesWhatCameAfter) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto state = NativeKeyboardState::start(
      [&](const std::string&, const std::string&, bool pressed, platform::KeyEventTime) {
        if (!pressed) return;
        entered.set_value();
        released.wait();  // the manager thread is busy in the handler
      },
      keyboard->factory());
  ASSERT_TRUE(state->register_native_shortcut({"test", "", "", "f1", "f1"}));
  keyboard->key(Key::F1, true);
  entered.get_future().wait();

  NativeKeyboardState* raw = state.get();
  auto before = std::async(std::launch::async, [raw] { return raw->register_native_shortcut({"a", "", "", "f2", "f2"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto stopping = std::async(std::launch::async, [&] { state.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto after = std::async(std::launch::async, [raw] { return raw->register_native_shortcut({"b", "", "", "f3", "f3"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  EXPECT_TRUE(before.get());
  auto late = after.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Failed to receive register response");
  stopping.get();
}

}  // namespace
}  // namespace quillora::shortcuts
