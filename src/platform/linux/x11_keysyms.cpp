/*
 * Translates both ways between X keysyms and the hotkey model's keys, and works out from a
 * plain-data copy of the keyboard map which key types a character or serves a shortcut. Nothing is
 * kept between calls apart from one lookup table, built on first use. Text goes through
 * effective_group to choose a key's group, level_of to choose the level, and keysym_text to turn
 * the keysym found there into a character. Shortcuts compare keysyms directly and look at first
 * levels alone. For a character without a stroke, keysym_for_char gives the keysym to put on a
 * code from spare_keycodes.
 */
#include "platform/linux/x11_keysyms.h"

#include <algorithm>
#include <unordered_map>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace quillora::platform::x11 {

namespace {

// Built on the first call and only read afterwards; the language makes that one initialisation
// safe between threads. An entry holds either a key or a modifier bit, never both, and a second
// entry for the same keysym would replace the first.
const std::unordered_map<unsigned long, KeysymMeaning>& table() {
  static const std::unordered_map<unsigned long, KeysymMeaning> t = [] {
    std::unordered_map<unsigned long, KeysymMeaning> m;
    auto key = [&](unsigned long sym, Key k) { m[sym] = KeysymMeaning{k, 0}; };
    auto mod = [&](unsigned long sym, uint32_t bit) { m[sym] = KeysymMeaning{std::nullopt, bit}; };
    // Both cases of a letter lead to the same key. The arithmetic needs the letters of Key to be
    // consecutive and in alphabetical order, as the keysyms are: i = 2 takes XK_c and XK_C to the
    // key two places after Key::A.
    for (unsigned long i = 0; i < 26; ++i) {
      key(XK_a + i, static_cast<Key>(static_cast<int>(Key::A) + static_cast<int>(i)));
      key(XK_A + i, static_cast<Key>(static_cast<int>(Key::A) + static_cast<int>(i)));
    }
    for (unsigned long i = 0; i < 10; ++i) {
      key(XK_0 + i, static_cast<Key>(static_cast<int>(Key::Num0) + static_cast<int>(i)));
      key(XK_KP_0 + i, static_cast<Key>(static_cast<int>(Key::Keypad0) + static_cast<int>(i)));
    }
    for (unsigned long i = 0; i < 20; ++i)
      key(XK_F1 + i, static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(i)));
    // The keypad digits without NumLock read as their navigation keysyms at level 0.
    const unsigned long kNavigation[] = {XK_KP_Insert, XK_KP_End,  XK_KP_Down, XK_KP_Next, XK_KP_Left,
                                         XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,   XK_KP_Prior};
    // The array is ordered by digit, because the index is added to Keypad0: XK_KP_Left stands at
    // index 4 and so becomes Keypad4.
    for (int i = 0; i < 10; ++i) key(kNavigation[i], static_cast<Key>(static_cast<int>(Key::Keypad0) + i));
    // Key::Delete is the key that erases backwards; the keysym XK_Delete belongs to
    // Key::ForwardDelete.
    key(XK_BackSpace, Key::Delete);
    key(XK_Tab, Key::Tab);
    key(XK_ISO_Left_Tab, Key::Tab);
    key(XK_Return, Key::Return);
    key(XK_KP_Enter, Key::KeypadEnter);
    key(XK_Caps_Lock, Key::CapsLock);
    key(XK_Escape, Key::Escape);
    key(XK_space, Key::Space);
    key(XK_Prior, Key::PageUp);
    key(XK_Next, Key::PageDown);
    key(XK_End, Key::End);
    key(XK_Home, Key::Home);
    key(XK_Left, Key::LeftArrow);
    key(XK_Up, Key::UpArrow);
    key(XK_Right, Key::RightArrow);
    key(XK_Down, Key::DownArrow);
    key(XK_Delete, Key::ForwardDelete);
    key(XK_KP_Multiply, Key::KeypadMultiply);
    key(XK_KP_Add, Key::KeypadPlus);
    key(XK_KP_Subtract, Key::KeypadMinus);
    key(XK_KP_Decimal, Key::KeypadDecimal);
    // The decimal key without NumLock, for the same reason as the navigation keysyms of the
    // digits.
    key(XK_KP_Delete, Key::KeypadDecimal);
    key(XK_KP_Divide, Key::KeypadDivide);
    key(XK_Num_Lock, Key::NumLock);
    key(XK_Scroll_Lock, Key::ScrollLock);
    key(XK_semicolon, Key::Semicolon);
    key(XK_equal, Key::Equal);
    key(XK_comma, Key::Comma);
    key(XK_minus, Key::Minus);
    key(XK_period, Key::Period);
    key(XK_slash, Key::Slash);
    key(XK_grave, Key::Grave);
    key(XK_bracketleft, Key::LeftBracket);
    key(XK_backslash, Key::Backslash);
    key(XK_bracketright, Key::RightBracket);
    key(XK_apostrophe, Key::Quote);
    // The extra key of ISO keyboards, left of Z.
    key(XK_less, Key::Section);
    key(XK_section, Key::Section);
    mod(XK_Shift_L, Modifiers::SHIFT_LEFT);
    mod(XK_Shift_R, Modifiers::SHIFT_RIGHT);
    mod(XK_Control_L, Modifiers::CTRL_LEFT);
    mod(XK_Control_R, Modifiers::CTRL_RIGHT);
    mod(XK_Alt_L, Modifiers::OPT_LEFT);
    mod(XK_Meta_L, Modifiers::OPT_LEFT);
    mod(XK_Alt_R, Modifiers::OPT_RIGHT);
    mod(XK_Meta_R, Modifiers::OPT_RIGHT);
    // AltGr usually carries this keysym instead of XK_Alt_R, so both count as the right-hand bit.
    mod(XK_ISO_Level3_Shift, Modifiers::OPT_RIGHT);
    mod(XK_Super_L, Modifiers::CMD_LEFT);
    mod(XK_Super_R, Modifiers::CMD_RIGHT);
    return m;
  }();
  return t;
}

}  // namespace

std::optional<KeysymMeaning> keysym_meaning(unsigned long keysym) {
  auto it = table().find(keysym);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

// The inverse of the table for main keys, but with one keysym per key where the table accepts
// several: a letter gives its lower-case keysym, and Keypad4 gives XK_KP_4, not XK_KP_Left. The
// ranges computed by offset depend on the order of Key's enumerators.
std::optional<unsigned long> keysym_of_key(Key key) {
  int k = static_cast<int>(key);
  // There is no lower bound here, so this relies on no enumerator coming before Key::A.
  if (key <= Key::Z) return XK_a + static_cast<unsigned long>(k - static_cast<int>(Key::A));
  if (key >= Key::Num0 && key <= Key::Num9) return XK_0 + static_cast<unsigned long>(k - static_cast<int>(Key::Num0));
  if (key >= Key::F1 && key <= Key::F20) return XK_F1 + static_cast<unsigned long>(k - static_cast<int>(Key::F1));
  if (key >= Key::Keypad0 && key <= Key::Keypad9)
    return XK_KP_0 + static_cast<unsigned long>(k - static_cast<int>(Key::Keypad0));
  switch (key) {
    case Key::Space: return XK_space;
    case Key::Return: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::Escape: return XK_Escape;
    case Key::Delete: return XK_BackSpace;
    case Key::ForwardDelete: return XK_Delete;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Prior;
    case Key::PageDown: return XK_Next;
    case Key::LeftArrow: return XK_Left;
    case Key::RightArrow: return XK_Right;
    case Key::UpArrow: return XK_Up;
    case Key::DownArrow: return XK_Down;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::LeftBracket: return XK_bracketleft;
    case Key::RightBracket: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::Grave: return XK_grave;
    case Key::Section: return XK_less;
    case Key::KeypadDecimal: return XK_KP_Decimal;
    case Key::KeypadMultiply: return XK_KP_Multiply;
    case Key::KeypadPlus: return XK_KP_Add;
    case Key::KeypadDivide: return XK_KP_Divide;
    case Key::KeypadEnter: return XK_KP_Enter;
    case Key::KeypadMinus: return XK_KP_Subtract;
    case Key::CapsLock: return XK_Caps_Lock;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::NumLock: return XK_Num_Lock;
    default: return std::nullopt;
  }
}

// X numbers the middle button 2 and the right one 3. Buttons 4 to 7 are scrolling by convention
// and give nothing here.
std::optional<Key> button_key(unsigned int button) {
  switch (button) {
    case 1: return Key::MouseLeft;
    case 3: return Key::MouseRight;
    case 2: return Key::MouseMiddle;
    case 8: return Key::MouseX1;
    case 9: return Key::MouseX2;
    default: return std::nullopt;
  }
}

}  // namespace quillora::platform::x11

namespace quillora::platform::x11 {

// Modifiers outside the type's mask are dropped before comparing, so an unrelated lock cannot
// spoil a match. With mask 1 and the entry {1, 1}, mods 0x11 reduce to 1 and give level 1, while
// 0x10 reduces to 0 and falls through to level 0.
int level_of(const KeyType& type, unsigned int mods) {
  const unsigned int relevant = mods & type.mods_mask;
  for (const TypeEntry& entry : type.entries)
    if (entry.mods == relevant) return entry.level;
  return 0;
}

std::optional<int> effective_group(const MappedKey& key, int group) {
  const int count = static_cast<int>(key.groups.size());
  if (count == 0) return std::nullopt;
  if (group >= 0 && group < count) return group;
  // For a key with three groups and current group 4, Clamp gives 2 and Wrap gives 1. A redirect
  // target the key does not have falls back to group 0.
  switch (key.overflow) {
    case GroupOverflow::Clamp: return group < 0 ? 0 : count - 1;
    case GroupOverflow::Redirect: return key.redirect_group >= 0 && key.redirect_group < count ? key.redirect_group : 0;
    case GroupOverflow::Wrap: break;
  }
  // The remainder of a negative number is negative in C++, hence the added count: group -1 of 3
  // becomes -1, then 2.
  return ((group % count) + count) % count;
}

std::optional<char32_t> keysym_text(unsigned long keysym) {
  // Must come before the conversion, which would turn XK_KP_1 into an ordinary "1".
  if (keysym >= XK_KP_Space && keysym <= XK_KP_Equal) return std::nullopt;
  const uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
  // The conversion returns 0 for a keysym without a character, which the first test catches along
  // with control characters such as those of Return and Tab.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return std::nullopt;
  return static_cast<char32_t>(c);
}

// Printable Latin-1 keysyms equal their code points, and other characters use the Unicode keysym
// range: U+00E9 stays 0xE9, while U+20AC becomes 0x010020AC.
unsigned long keysym_for_char(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned long>(c);
  return 0x01000000ul | static_cast<unsigned long>(c);
}

std::unordered_map<char32_t, KeyStroke> strokes_for_text(const TypingKeymap& map, int group, unsigned int locked_mods) {
  std::unordered_map<char32_t, KeyStroke> strokes;
  // Fewest modifiers first: a character a plain key gives is never typed with Shift.
  std::vector<unsigned int> presses{0, map.shift_mask};
  if (map.level3_mask != 0) {
    presses.push_back(map.level3_mask);
    presses.push_back(map.shift_mask | map.level3_mask);
  }
  for (unsigned int pressed : presses) {
    for (const MappedKey& key : map.keys) {
      // A modifier key typed as text would change the state instead.
      if (key.modmap != 0) continue;
      const std::optional<int> g = effective_group(key, group);
      if (!g) continue;
      const KeyGroup& kg = key.groups[static_cast<size_t>(*g)];
      if (kg.type < 0 || static_cast<size_t>(kg.type) >= map.types.size()) continue;
      const KeyType& type = map.types[static_cast<size_t>(kg.type)];
      // Locked modifiers help choose the level, but the stroke records only the pressed ones,
      // since the locks are already on. If Caps Lock takes a key to its capital, that capital is
      // stored with mods 0.
      const int level = level_of(type, pressed | locked_mods);
      if (level < 0 || static_cast<size_t>(level) >= kg.levels.size()) continue;
      const std::optional<char32_t> text = keysym_text(kg.levels[static_cast<size_t>(level)]);
      if (!text) continue;
      auto [at, inserted] = strokes.try_emplace(*text, KeyStroke{key.keycode, pressed});
      // A lower keycode wins only within the same pass, so a stroke from an earlier pass stays. If
      // codes 51 and 38 both give "a" unmodified, 38 is kept, even when code 10 gives it with
      // Shift.
      if (!inserted && at->second.mods == pressed && key.keycode < at->second.keycode)
        at->second = KeyStroke{key.keycode, pressed};
    }
  }
  return strokes;
}

// Keysyms must match exactly, so a letter has to be asked for as its first level shows it,
// normally in lower case.
std::optional<unsigned int> shortcut_keycode(const TypingKeymap& map, int group, unsigned long keysym) {
  // The lowest keycode whose group chosen by `group_of` shows the keysym at its first level.
  auto find = [&](auto group_of) -> std::optional<unsigned int> {
    std::optional<unsigned int> found;
    for (const MappedKey& key : map.keys) {
      if (key.modmap != 0) continue;
      const std::optional<int> g = group_of(key);
      if (!g || *g < 0 || static_cast<size_t>(*g) >= key.groups.size()) continue;
      const std::vector<unsigned long>& levels = key.groups[static_cast<size_t>(*g)].levels;
      if (levels.empty() || levels[0] != keysym) continue;
      if (!found || key.keycode < *found) found = key.keycode;
    }
    return found;
  };
  // effective_group applies each key's overflow rule, so a key with fewer groups than the current
  // index still takes part.
  if (auto here = find([&](const MappedKey& key) { return effective_group(key, group); })) return here;
  size_t groups = 0;
  for (const MappedKey& key : map.keys) groups = std::max(groups, key.groups.size());
  // Here the index is taken literally, and find skips keys that lack group g. With Cyrillic as
  // group 1 and Latin as group 0, XK_v missing from group 1 is found at g = 0.
  for (size_t g = 0; g < groups; ++g)
    if (auto there = find([&](const MappedKey&) { return std::optional<int>(static_cast<int>(g)); })) return there;
  return std::nullopt;
}

// Codes absent from the map count as spare too. A key that sets modifiers counts as used even if
// it shows no keysym.
std::vector<unsigned int> spare_keycodes(const TypingKeymap& map, unsigned int min_keycode, unsigned int max_keycode) {
  std::vector<bool> used(max_keycode + 1, false);
  for (const MappedKey& key : map.keys) {
    if (key.keycode > max_keycode) continue;
    bool shows = key.modmap != 0;
    for (const KeyGroup& group : key.groups)
      for (unsigned long sym : group.levels) shows = shows || sym != 0;
    if (shows) used[key.keycode] = true;
  }
  std::vector<unsigned int> spare;
  // Highest code first. The kc > 0 test ends the loop when min_keycode is 0, where the unsigned
  // counter would otherwise wrap round.
  for (unsigned int kc = max_keycode; kc >= min_keycode && kc > 0; --kc)
    if (!used[kc]) spare.push_back(kc);
  return spare;
}

}  // namespace quillora::platform::x11
