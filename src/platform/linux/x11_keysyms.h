#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/keyboard_hook.h"

// The X11 keysyms and pointer buttons of the keyboard hook's tables: what a key code
// (read as its keysym at group 0, level 0) means to the hotkey model.
namespace quillora::platform::x11 {

struct KeysymMeaning {
  std::optional<Key> key;      // a main key
  uint32_t modifier_bit = 0;   // or one modifier key's bit
};

// Nothing for keysyms outside the tables (media keys, F21 and above, ...).
std::optional<KeysymMeaning> keysym_meaning(unsigned long keysym);

// The keysym a key's grab is made on (the main block's for each key); none for mouse
// buttons and keys this platform never reports.
std::optional<unsigned long> keysym_of_key(Key key);

// Buttons 1, 3, 2, 8 and 9: left, right, middle, back, forward; none otherwise.
std::optional<Key> button_key(unsigned int button);

}  // namespace quillora::platform::x11

// Typing a character on the keyboard map the X server has now: which key, with which of
// the modifiers we can press, gives it in the current group. The map is read from XKB
// (xtest_input_simulator.cpp); this part is plain data so it is checked without a server.
namespace quillora::platform::x11 {

// One of a key type's map entries: these modifiers (within the type's mask) give `level`.
struct TypeEntry {
  unsigned int mods = 0;
  int level = 0;
};

// A key type: the modifiers it looks at and the level each combination of them gives;
// a combination with no entry gives the first level.
struct KeyType {
  unsigned int mods_mask = 0;
  std::vector<TypeEntry> entries;
};

// What a key does when the current group is past its last one.
enum class GroupOverflow { Wrap, Clamp, Redirect };

struct KeyGroup {
  int type = 0;                      // index into TypingKeymap::types
  std::vector<unsigned long> levels;  // the keysym of each level
};

struct MappedKey {
  unsigned int keycode = 0;
  std::vector<KeyGroup> groups;
  GroupOverflow overflow = GroupOverflow::Wrap;
  int redirect_group = 0;
  unsigned int modmap = 0;  // the real modifiers the key sets
};

struct TypingKeymap {
  std::vector<KeyType> types;
  std::vector<MappedKey> keys;
  // The real modifiers our presses set: Shift's, and the one of the key that chooses the
  // third level (AltGr; 0 when no key of the map does).
  unsigned int shift_mask = 1;
  unsigned int level3_mask = 0;
};

// A key to tap with these modifiers held (a subset of shift_mask | level3_mask).
struct KeyStroke {
  unsigned int keycode = 0;
  unsigned int mods = 0;
  bool operator==(const KeyStroke&) const = default;
};

// The level a key's group gives with these effective modifiers.
int level_of(const KeyType& type, unsigned int mods);

// The group a key shows while `group` is the current one; none for a key without groups.
std::optional<int> effective_group(const MappedKey& key, int group);

// The character a keysym types as text: none for keysyms that type none (modifiers, dead
// keys, function keys) and for the keypad's, which terminals may turn into sequences.
std::optional<char32_t> keysym_text(unsigned long keysym);

// The keysym that shows a character on a key of its own (a spare key we map).
unsigned long keysym_for_char(char32_t c);

// For every character the map types in `group` with the modifiers locked now (Caps Lock,
// Num Lock, ...), the key and the fewest modifiers to press for it; the lowest keycode
// among equals. Levels that need modifiers we cannot press are left out.
std::unordered_map<char32_t, KeyStroke> strokes_for_text(const TypingKeymap& map, int group, unsigned int locked_mods);

// The key to press for a shortcut's key (the V of Ctrl+V): the one showing `keysym` at the
// first level of the current group; else the one showing it at the first level of another
// group, the first group before the others, as X applications match a shortcut whose key
// the current group lacks (by the key that gives it in another group: the key a user
// presses for it). The lowest keycode among equals; keys that set modifiers never. None
// when no group of the map has it (Cyrillic or Greek alone).
std::optional<unsigned int> shortcut_keycode(const TypingKeymap& map, int group, unsigned long keysym);

// Keycodes that show nothing in any group: the ones we may map characters onto.
std::vector<unsigned int> spare_keycodes(const TypingKeymap& map, unsigned int min_keycode, unsigned int max_keycode);

}  // namespace quillora::platform::x11
