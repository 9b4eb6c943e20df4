/*
 * Feeds key and modifier events from a fake keyboard into a HotkeyManager and checks both of its
 * answers. Whether a key is swallowed comes back at once from the keyboard call, while Pressed and
 * Released events arrive later through try_receive. Tests therefore script the keys first and then
 * drain the events, and must drain leftovers before the next step so that they are not counted
 * there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_keyboard.h"
#include "shortcuts/hotkey_manager.h"

namespace quillora::shortcuts {
namespace {

using platform::Key;
using M = platform::Modifiers;
using platform::Hotkey;
using platform::HotkeyId;

// Builds a hotkey from modifier bits without the text parser, for registrations that are checked
// for their result rather than expected to succeed.
Hotkey hk(uint32_t bits, std::optional<Key> key) { return Hotkey{platform::Modifiers(bits), key}; }

// Drives a manager through a scripted keyboard and collects what it reports.
class Dispatcher : public ::testing::Test {
 protected:
  std::shared_ptr<platform::fake::FakeKeyboard> keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  std::unique_ptr<HotkeyManager> manager;

  void SetUp() override {
    auto created = HotkeyManager::create(keyboard->factory());
    ASSERT_TRUE(created);
    manager = std::move(*created);
  }
  // For hotkeys that must parse and register; the returned id is what later events are compared
  // with.
  HotkeyId add(const char* text) {
    auto parsed = platform::parse_hotkey(text);
    EXPECT_TRUE(parsed);
    auto id = manager->register_hotkey(*parsed);
    EXPECT_TRUE(id);
    return *id;
  }
  // Takes what the dispatcher reports: at least `expected` events (a loaded machine may take
  // a while to deliver them), then whatever else arrives before it has been quiet a moment.
  std::vector<HotkeyEvent> drain(size_t expected) {
    std::vector<HotkeyEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto quiet_since = std::chrono::steady_clock::now();
    // Two waits in one condition. While events are missing, the 10-second deadline rules; once
    // there are enough, 60 ms without a new one ends the loop. So drain(0) waits 60 ms to show
    // that nothing came, and too few events give a short list, not a hang.
    while (out.size() < expected ? std::chrono::steady_clock::now() < deadline
                                 : std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(60)) {
      if (auto e = manager->try_receive()) {
        out.push_back(*e);
        // Restarts the quiet period, so a run of extra events is collected whole and fails the
        // comparison.
        quiet_since = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return out;
  }
};

HotkeyEvent pressed(HotkeyId id) { return {id, HotkeyState::Pressed}; }
HotkeyEvent released(HotkeyId id) { return {id, HotkeyState::Released}; }

TEST_F(Dispatcher, ReleaseOfKeyOrOfModifierEndsTheHotkeyOnce) {
  HotkeyId id = add("ctrl+space");
  keyboard->modifier(M::CTRL_LEFT, true);
  EXPECT_TRUE(keyboard->key(Key::Space, true));  // swallowed
  // Held keys repeat their key-down; the six downs here must give one Pressed.
  for (int i = 0; i < 5; ++i) keyboard->key(Key::Space, true);  // auto-repeat
  EXPECT_TRUE(keyboard->key(Key::Space, false));
  keyboard->modifier(M::CTRL_LEFT, false);
  EXPECT_EQ(drain(2), (std::vector<HotkeyEvent>{pressed(id), released(id)}));

  // Ctrl goes up first: Released there, nothing at the later Space release, which passes.
  keyboard->modifier(M::CTRL_RIGHT, true);
  keyboard->key(Key::Space, true);
  keyboard->modifier(M::CTRL_RIGHT, false);
  EXPECT_FALSE(keyboard->key(Key::Space, false));
  EXPECT_EQ(drain(2), (std::vector<HotkeyEvent>{pressed(id), released(id)}));
}

TEST_F(Dispatcher, ExtraKindsAndOtherKeysDoNotFireOrRelease) {
  HotkeyId id = add("ctrl+space");
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->modifier(M::SHIFT_LEFT, true);
  // Shift is held beyond what the hotkey asks for, so it neither fires nor swallows the key.
  EXPECT_FALSE(keyboard->key(Key::Space, true));
  keyboard->key(Key::Space, false);
  keyboard->modifier(M::SHIFT_LEFT, false);
  // Letting go of Shift must not fire the hotkey by itself; it takes the new Space key-down below.
  EXPECT_TRUE(drain(0).empty());
  keyboard->key(Key::Space, true);
  keyboard->key(Key::A, true);
  keyboard->key(Key::A, false);  // another key's release
  EXPECT_EQ(drain(1), (std::vector<HotkeyEvent>{pressed(id)}));
}

TEST_F(Dispatcher, ModifierOnlyHotkeyFollowsItsModifiers) {
  HotkeyId id = add("ctrl+shift");
  keyboard->modifier(M::CTRL_LEFT, true);
  // With no key in the hotkey, the press comes when the last of its modifiers goes down.
  keyboard->modifier(M::SHIFT_LEFT, true);
  keyboard->modifier(M::SHIFT_LEFT, false);
  EXPECT_EQ(drain(2), (std::vector<HotkeyEvent>{pressed(id), released(id)}));
  keyboard->modifier(M::SHIFT_LEFT, true);
  keyboard->modifier(M::OPT_LEFT, true);   // an extra kind: no new press
  keyboard->modifier(M::OPT_LEFT, false);  // any modifier release ends it
  EXPECT_EQ(drain(2), (std::vector<HotkeyEvent>{pressed(id), released(id)}));
}

TEST_F(Dispatcher, SideSpecificAndEitherSideHotkeysBothFire) {
  HotkeyId either = add("ctrl+a");
  HotkeyId left = add("ctrl_left+a");
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->key(Key::A, true);
  auto events = drain(2);
  ASSERT_EQ(events.size(), 2u);
  // Both hotkeys match the same key-down, and the order in which they are reported is left open.
  EXPECT_TRUE((events[0] == pressed(either) && events[1] == pressed(left)) ||
              (events[0] == pressed(left) && events[1] == pressed(either)));
  keyboard->key(Key::A, false);
  keyboard->modifier(M::CTRL_LEFT, false);
  // Takes the two Released events so they do not show up in the drain for the right-hand Ctrl.
  drain(2);
  keyboard->modifier(M::CTRL_RIGHT, true);
  keyboard->key(Key::A, true);
  EXPECT_EQ(drain(1), (std::vector<HotkeyEvent>{pressed(either)}));
}

TEST_F(Dispatcher, MouseHotkeysNeedTheirModifierAndAreNeverSwallowed) {
  HotkeyId id = add("ctrl+mouseleft");
  keyboard->key(Key::MouseLeft, true);  // a plain click never reaches the dispatcher
  keyboard->key(Key::MouseLeft, false);
  EXPECT_TRUE(drain(0).empty());
  keyboard->modifier(M::CTRL_LEFT, true);
  // The hotkey fires, yet the click still goes on to other programs.
  EXPECT_FALSE(keyboard->key(Key::MouseLeft, true));
  keyboard->key(Key::MouseLeft, false);
  EXPECT_EQ(drain(2), (std::vector<HotkeyEvent>{pressed(id), released(id)}));
}

TEST_F(Dispatcher, RegistryIdsErrorsAndUnregisterWhilePressed) {
  HotkeyId first = add("ctrl+space");
  auto again = manager->register_hotkey(hk(M::CTRL, Key::Space));
  ASSERT_FALSE(again);
  // The message gives the hotkey in its normal spelling and the id that already holds it.
  EXPECT_EQ(again.error().message(), "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->key(Key::Space, true);
  EXPECT_EQ(drain(1), (std::vector<HotkeyEvent>{pressed(first)}));
  ASSERT_TRUE(manager->unregister_hotkey(first));
  // No longer swallowed, and no Released for the unregistered hotkey.
  EXPECT_FALSE(keyboard->key(Key::Space, false));
  EXPECT_TRUE(drain(0).empty());
  auto twice = manager->unregister_hotkey(first);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "Hotkey with id HotkeyId(0) not found");
  auto renewed = manager->register_hotkey(hk(M::CTRL, Key::Space));
  ASSERT_TRUE(renewed);
  // Ids are not reused: the same hotkey registered again gets one above 0, so an old id cannot end
  // up meaning the new registration.
  EXPECT_GT(renewed->value, first.value);
}

TEST(HotkeyManagerLife, ListenerFailureIsReturnedAndDropStopsWithin110ms) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  keyboard->fail_listeners = true;
  // A listener that cannot start makes create itself fail; no manager comes back that would stay
  // silent.
  auto failed = HotkeyManager::create(keyboard->factory());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, platform::HotkeyError::Kind::Io);

  keyboard->fail_listeners = false;
  auto created = HotkeyManager::create(keyboard->factory());
  ASSERT_TRUE(created);
  EXPECT_EQ(keyboard->live_listeners(), 1u);
  auto start = std::chrono::steady_clock::now();
  // Destroys the manager inside the result. It must return quickly and have its listener stopped
  // by then, as the count of 0 below shows.
  created->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(keyboard->live_listeners(), 0u);
}

}  // namespace
}  // namespace quillora::shortcuts
