#include "platform/early_presses.h"

#include <gtest/gtest.h>

namespace quillora::platform {
namespace {

using namespace std::chrono_literals;

const EarlyTime t0{};
EarlyTime at(std::chrono::milliseconds ms) { return t0 + ms; }

const Hotkey kCtrlSpace{Modifiers(Modifiers::CTRL), Key::Space};

// The presses as the watch follows them: the modifiers a key went down with, its release,
// its repeats, what was held when the watch began, and the last kEarlyPressesKept only.
TEST(EarlyPresses, KeyTransitionsBecomePressesWithTheirModifiers) {
  EarlyPressRecord record;
  record.on_key(std::nullopt, Modifiers::CTRL_LEFT, true, at(0ms), 1000);
  record.on_key(Key::Space, 0, true, at(10ms), 1010);
  record.on_key(Key::Space, 0, true, at(40ms), 1040);  // its repeat
  record.on_key(std::nullopt, Modifiers::CTRL_LEFT, false, at(50ms), 1050);
  record.on_key(Key::Space, 0, false, at(60ms), 1060);
  record.on_key(Key::Space, 0, true, at(70ms), 1070);  // again, without Control
  record.on_key(std::nullopt, 0, true, at(80ms), 1080);  // a key of no meaning
  ASSERT_EQ(record.presses().size(), 2u);
  const auto& first = record.presses()[0];
  EXPECT_EQ(first.modifiers, Modifiers(Modifiers::CTRL_LEFT));
  EXPECT_EQ(first.down, at(10ms));
  EXPECT_EQ(first.down_time, 1010u);
  EXPECT_EQ(first.up, at(60ms));
  EXPECT_TRUE(record.presses()[1].modifiers.empty());
  EXPECT_FALSE(record.presses()[1].up);

  EarlyPressRecord full;
  full.on_key(std::nullopt, Modifiers::SHIFT_LEFT, true, at(0ms), 5, true);
  full.on_key(Key::A, 0, true, at(0ms), 5, true);
  EXPECT_TRUE(full.presses()[0].held_at_start);
  EXPECT_EQ(full.presses()[0].modifiers, Modifiers(Modifiers::SHIFT_LEFT));
  for (int i = 0; i < 40; ++i) {
    full.on_key(Key::B, 0, true, at(std::chrono::milliseconds(i * 2 + 1)), 0);
    full.on_key(Key::B, 0, false, at(std::chrono::milliseconds(i * 2 + 2)), 0);
  }
  ASSERT_EQ(full.presses().size(), kEarlyPressesKept);
  EXPECT_EQ(full.presses().back().up, at(80ms));
  EXPECT_EQ(full.presses().front().key, Key::B);
}

// Which press stands for the shortcut's: the last of its key with its modifiers that went
// down before the shortcut was made.
TEST(EarlyPresses, ThePressBeforeAShortcutExisted) {
  struct Case {
    const char* name;
    std::optional<Key> key;
    uint32_t modifier;
    std::chrono::milliseconds down;
    bool found;
  };
  const Case cases[] = {
      {"Ctrl+Space before", Key::Space, Modifiers::CTRL_RIGHT, 100ms, true},
      {"Space alone", Key::Space, 0, 100ms, false},
      {"Ctrl+Shift+Space", Key::Space, Modifiers::CTRL_LEFT | Modifiers::SHIFT_LEFT, 100ms, false},
      {"Ctrl+Space after the shortcut", Key::Space, Modifiers::CTRL_LEFT, 600ms, false},
      {"another key", Key::A, Modifiers::CTRL_LEFT, 100ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarlyPressRecord record;
    if (c.modifier) record.on_key(std::nullopt, c.modifier, true, at(c.down - 5ms), 0);
    record.on_key(c.key, 0, true, at(c.down), 7);
    EXPECT_EQ(press_before(record.presses(), kCtrlSpace, at(500ms)).has_value(), c.found);
  }
  // Of two, the later one.
  EarlyPressRecord two;
  two.on_key(std::nullopt, Modifiers::CTRL_LEFT, true, at(0ms), 0);
  two.on_key(Key::Space, 0, true, at(10ms), 10);
  two.on_key(Key::Space, 0, false, at(20ms), 20);
  two.on_key(Key::Space, 0, true, at(30ms), 30);
  auto press = press_before(two.presses(), kCtrlSpace, at(500ms));
  ASSERT_TRUE(press);
  EXPECT_EQ(press->down_time, 30u);
  EXPECT_FALSE(press->up);
}

}  // namespace
}  // namespace quillora::platform
