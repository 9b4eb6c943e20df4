/*
 * Checks the path of a hotkey from text to match: parsing and display, the rule that compares
 * registered modifiers with held ones, the decision to swallow a press, and the X11 tables that
 * turn keysyms and buttons into keys. Apart from the last test, these are plain calls that need no
 * display. Most rows sit in tables, and SCOPED_TRACE names the row that failed. The last test
 * edits DISPLAY for the whole process, so it has to put the value back.
 */
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_listener.h"
#include "platform/linux/x11_keysyms.h"

namespace quillora::platform {
namespace {

using M = Modifiers;

// Builds the expected value straight from bits, so the parser never supplies its own expectation.
// Zero bits with no key is a value the model can hold and display, though parse_hotkey refuses
// text that would produce it.
Hotkey hk(uint32_t bits, std::optional<Key> key) { return Hotkey{Modifiers(bits), key}; }

TEST(ParseHotkey, AcceptedTextsGiveTheirHotkeyAndDisplay) {
  struct Case {
    const char* text;
    Hotkey expected;
    const char* display;
  };
  // The display is rebuilt from the parsed value, not echoed: modifiers come first in a fixed
  // order, so "  a + SHIFT + ctrl  " shows as "Ctrl+Shift+A". A name without a side sets both side
  // bits, which is why "ctrl_left+ctrl_right" equals M::CTRL and shows as "Ctrl". Blank pieces
  // around a "+" are skipped, so "+a", "a+" and "a" mean the same. The 0x0C6 row pins the numeric
  // value of CTRL | SHIFT.
  const Case cases[] = {
      {"Ctrl+Shift+A", hk(M::CTRL | M::SHIFT, Key::A), "Ctrl+Shift+A"},
      {"ctrl+shift+a", hk(0x0C6, Key::A), "Ctrl+Shift+A"},
      {"  a + SHIFT + ctrl  ", hk(M::CTRL | M::SHIFT, Key::A), "Ctrl+Shift+A"},
      {"ctrl_left+a", hk(M::CTRL_LEFT, Key::A), "CtrlLeft+A"},
      {"super+space", hk(M::CMD, Key::Space), "Cmd+Space"},
      {"alt+altgr", hk(M::OPT, std::nullopt), "Opt"},
      {"ctrl_left+ctrl_right", hk(M::CTRL, std::nullopt), "Ctrl"},
      {"ctrl", hk(M::CTRL, std::nullopt), "Ctrl"},
      {"ctrl + a", hk(M::CTRL, Key::A), "Ctrl+A"},
      {"ctrl++a", hk(M::CTRL, Key::A), "Ctrl+A"},
      {"+a", hk(0, Key::A), "A"},
      {"a+", hk(0, Key::A), "A"},
      {"delete", hk(0, Key::Delete), "Delete"},
      {"backspace", hk(0, Key::Delete), "Delete"},
      {"del", hk(0, Key::ForwardDelete), "ForwardDelete"},
      {"forwarddelete", hk(0, Key::ForwardDelete), "ForwardDelete"},
      {"enter", hk(0, Key::Return), "Return"},
      {"return", hk(0, Key::Return), "Return"},
      {"num5", hk(0, Key::Num5), "5"},
      {"keypad5", hk(0, Key::Keypad5), "Keypad5"},
      {"F20", hk(0, Key::F20), "F20"},
      {"f20", hk(0, Key::F20), "F20"},
      {"back", hk(0, Key::MouseX1), "MouseX1"},
      {"forward", hk(0, Key::MouseX2), "MouseX2"},
      {"rctrl+shift_right+cmd_right+F13", hk(M::CTRL_RIGHT | M::SHIFT_RIGHT | M::CMD_RIGHT, Key::F13),
       "CtrlRight+ShiftRight+CmdRight+F13"},
      {"fn+f1", hk(M::FN, Key::F1), "Fn+F1"},
      {"\u82f1\u6570", hk(0, Key::JisEisu), "Eisu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_hotkey(c.text);
    // ASSERT rather than EXPECT, because the next lines dereference the result. It leaves the
    // whole test, so the rows after a failing one do not run.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(hotkey_display(*parsed), c.display);
  }
}

TEST(ParseHotkey, RejectedTextsGiveTheirErrors) {
  struct Case {
    const char* text;
    HotkeyError::Kind kind;
    const char* message;
  };
  // Pieces are judged from left to right, and the first problem decides the error. In "a+Foo" the
  // key is already taken when "Foo" is reached, so it is reported as a second key; in "Foo+a" the
  // slot is still free and "Foo" fails as an unknown name. Text made only of blanks and pluses
  // leaves no piece and counts as empty. Messages quote the piece in the case it was typed.
  const Case cases[] = {
      {"a+b", HotkeyError::Kind::InvalidFormat,
       "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"a+Foo", HotkeyError::Kind::InvalidFormat,
       "Invalid hotkey format: Multiple keys specified: already have a key, found 'Foo'"},
      {"Foo+a", HotkeyError::Kind::UnknownKey, "Unknown key: Foo"},
      {"", HotkeyError::Kind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"   ", HotkeyError::Kind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+", HotkeyError::Kind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"++", HotkeyError::Kind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"leftctrl", HotkeyError::Kind::UnknownKey, "Unknown key: leftctrl"},
      {"f21", HotkeyError::Kind::UnknownKey, "Unknown key: f21"},
      // "keypad+" splits at its "+": "keypad" names no key.
      {"keypad+", HotkeyError::Kind::UnknownKey, "Unknown key: keypad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_hotkey(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Guards the name tables as keys are added: a display name that contains "+", is missing from the
// parser or already belongs to another key or modifier fails here. For example, Key::LeftArrow
// displays as "Left", so "left" has to parse to LeftArrow.
TEST(ParseHotkey, EveryKeyDisplayLowerCasedParsesBackToThatKey) {
  for (size_t i = 0; i < kKeyCount; ++i) {
    Key key = static_cast<Key>(i);
    std::string display(key_display(key));
    std::string lower;
    // Lowers ASCII letters only, so the bytes of a multibyte name would pass unchanged and the
    // locale has no say.
    for (char c : display) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    SCOPED_TRACE(display);
    auto parsed = parse_hotkey(lower);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->key, key);
    EXPECT_TRUE(parsed->modifiers.empty());
  }
}

// The two names of a key differ: LeftArrow displays as "Left" but keeps its enumerator name in
// debug text. The integer checks pin positions in the enum, so inserting a key ahead of one of
// them shifts its value and fails.
TEST(HotkeyModel, DisplayAndDebugForms) {
  EXPECT_EQ(modifiers_display(Modifiers(M::CTRL_LEFT | M::SHIFT | M::CMD_RIGHT)), "CtrlLeft+Shift+CmdRight");
  EXPECT_EQ(modifiers_display(Modifiers()), "");
  EXPECT_EQ(hotkey_display(hk(0, std::nullopt)), "(none)");
  EXPECT_EQ(hotkey_display(hk(M::CMD, std::nullopt)), "Cmd");
  EXPECT_EQ(key_debug_name(Key::LeftArrow), "LeftArrow");
  EXPECT_EQ(key_display(Key::LeftArrow), "Left");
  EXPECT_EQ(key_debug_name(Key::JisKana), "JisKana");
  EXPECT_EQ(key_debug_name(Key::Num5), "Num5");
  EXPECT_EQ(static_cast<int>(Key::Space), 56);
  EXPECT_EQ(static_cast<int>(Key::Keypad0), 86);
  EXPECT_EQ(static_cast<int>(Key::KeypadDecimal), 96);
  EXPECT_EQ(static_cast<int>(Key::MouseX2), 112);
  EXPECT_EQ(modifiers_debug(Modifiers()), "Modifiers(0x0)");
  // A full pair prints under one name, a single side under its own, and bits without a name are
  // kept as hexadecimal at the end.
  EXPECT_EQ(modifiers_debug(Modifiers(M::CTRL | M::SHIFT_LEFT | 0x1000)), "Modifiers(CTRL | SHIFT_LEFT | 0x1000)");
  EXPECT_EQ(hotkey_id_debug(HotkeyId{3}), "HotkeyId(3)");
  EXPECT_EQ(HotkeyError::not_found(HotkeyId{3}).message(), "Hotkey with id HotkeyId(3) not found");
  EXPECT_EQ(HotkeyError::mutex_poisoned().message(), "Internal error: Mutex poisoned");
  EXPECT_EQ(HotkeyError::io("boom").message(), "IO error: boom");
}

TEST(ModifiersMatch, EachKindFollowsTheEitherBothOrNoneRule) {
  struct Case {
    uint32_t registered, held;
    bool match;
  };
  // Each kind is compared by itself. Both sides registered accept either side or both; one side
  // registered needs that side and tolerates the other, so CTRL_LEFT matches a held CTRL but not
  // CTRL_RIGHT; a kind not registered must not be held. One failing kind rejects the whole set, as
  // with CTRL registered while SHIFT_LEFT is also held.
  const Case cases[] = {
      {M::CTRL, M::CTRL_LEFT, true},
      {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL, M::CTRL, true},
      {M::CTRL, M::CTRL_LEFT | M::SHIFT_LEFT, false},
      {M::CTRL_LEFT, M::CTRL, true},
      {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M::CTRL_RIGHT, M::CTRL, true},
      {M::CTRL_RIGHT, M::CTRL_LEFT, false},
      {0, 0, true},
      {0, M::OPT_LEFT, false},
      {M::FN, 0, false},
      {0, M::FN, false},
      {M::FN | M::CMD, M::FN | M::CMD_RIGHT, true},
      {M::CTRL | M::SHIFT, M::CTRL_RIGHT, false},
      {M::CTRL | M::SHIFT, M::CTRL_RIGHT | M::SHIFT_LEFT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(modifiers_debug(Modifiers(c.registered)) + " held " + modifiers_debug(Modifiers(c.held)));
    EXPECT_EQ(modifiers_match(Modifiers(c.registered), Modifiers(c.held)), c.match);
  }
}

TEST(HotkeyBlocked, SwallowsOnlyMatchingKeyAndModifiers) {
  ActiveHotkeys set;
  set.hotkeys.insert(hk(M::CTRL, Key::Space));
  set.hotkeys.insert(hk(M::CTRL | M::CMD, std::nullopt));
  // The set holds CTRL with both bits, while only the left bit is held. A plain set lookup would
  // miss it, so the answer has to come from the matching rule.
  EXPECT_TRUE(is_hotkey_blocked(&set, Modifiers(M::CTRL_LEFT), Key::Space));
  EXPECT_FALSE(is_hotkey_blocked(&set, Modifiers(), Key::Space));
  EXPECT_FALSE(is_hotkey_blocked(&set, Modifiers(M::CTRL_LEFT | M::SHIFT_LEFT), Key::Space));
  // No key stands for a press of modifiers alone, which can match only the entry registered
  // without a key.
  EXPECT_TRUE(is_hotkey_blocked(&set, Modifiers(M::CTRL_LEFT | M::CMD_LEFT), std::nullopt));
  EXPECT_FALSE(is_hotkey_blocked(&set, Modifiers(M::CTRL_LEFT), std::nullopt));
  EXPECT_FALSE(is_hotkey_blocked(nullptr, Modifiers(M::CTRL_LEFT), Key::Space));
}

TEST(X11Keysyms, TheHookTablesOnX11) {
  struct Case {
    unsigned long keysym;
    std::optional<Key> key;
    uint32_t modifier;
  };
  // Each keysym means either a key or a modifier bit, not both. A keypad key sends different
  // keysyms depending on Num Lock, so XK_KP_5 and XK_KP_Begin both give Keypad5. AltGr often
  // arrives as XK_ISO_Level3_Shift and counts as the right Alt.
  const Case cases[] = {
      {XK_BackSpace, Key::Delete, 0},         {XK_Delete, Key::ForwardDelete, 0},
      {XK_KP_Enter, Key::KeypadEnter, 0},     {XK_Return, Key::Return, 0},
      {XK_a, Key::A, 0},                      {XK_Z, Key::Z, 0},
      {XK_5, Key::Num5, 0},                   {XK_KP_5, Key::Keypad5, 0},
      {XK_KP_Begin, Key::Keypad5, 0},         {XK_KP_Insert, Key::Keypad0, 0},
      {XK_F20, Key::F20, 0},                  {XK_grave, Key::Grave, 0},
      {XK_apostrophe, Key::Quote, 0},         {XK_Caps_Lock, Key::CapsLock, 0},
      {XK_Alt_R, std::nullopt, M::OPT_RIGHT}, {XK_ISO_Level3_Shift, std::nullopt, M::OPT_RIGHT},
      {XK_Alt_L, std::nullopt, M::OPT_LEFT},  {XK_Control_R, std::nullopt, M::CTRL_RIGHT},
      {XK_Super_L, std::nullopt, M::CMD_LEFT}, {XK_Shift_R, std::nullopt, M::SHIFT_RIGHT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keysym);
    auto meaning = x11::keysym_meaning(c.keysym);
    ASSERT_TRUE(meaning);
    EXPECT_EQ(meaning->key, c.key);
    EXPECT_EQ(meaning->modifier_bit, c.modifier);
  }
  // F20 is the last function key known here, which agrees with the parser refusing "f21".
  EXPECT_FALSE(x11::keysym_meaning(XK_F21));
  EXPECT_FALSE(x11::keysym_meaning(XF86XK_AudioPlay));
  EXPECT_FALSE(x11::keysym_meaning(XK_Menu));
  // X11 numbers the middle button 2 and the right one 3.
  EXPECT_EQ(x11::button_key(1), Key::MouseLeft);
  EXPECT_EQ(x11::button_key(3), Key::MouseRight);
  EXPECT_EQ(x11::button_key(2), Key::MouseMiddle);
  EXPECT_EQ(x11::button_key(8), Key::MouseX1);
  EXPECT_EQ(x11::button_key(9), Key::MouseX2);
  EXPECT_FALSE(x11::button_key(4));  // the wheel
  // Every key a grab can be made on maps back to itself.
  for (size_t i = 0; i < kKeyCount; ++i) {
    Key key = static_cast<Key>(i);
    auto sym = x11::keysym_of_key(key);
    // Keys without a keysym are passed over. The trip starts from the key because several keysyms
    // can share one key, so the reverse would not hold.
    if (!sym) continue;
    auto meaning = x11::keysym_meaning(*sym);
    ASSERT_TRUE(meaning) << key_debug_name(key);
    EXPECT_EQ(meaning->key, key) << key_debug_name(key);
  }
}

}  // namespace
}  // namespace quillora::platform

namespace quillora::platform {
namespace {

TEST(SystemListener, WithoutAnX11DisplayItSaysSo) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not survive the unsetenv below.
  std::string kept = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto listener = system_keyboard_listener_factory()(nullptr);
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests without their display.
  if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().message(), "IO error: global shortcuts need an X11 display, and none could be opened");
}

}  // namespace
}  // namespace quillora::platform
