#pragma once

#include <cstdint>
#include <optional>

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
