#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/caret_text.h"

// The desktop's raw key and button events, followed into the user's presses that may
// have moved a caret (platform::Press): keys other than modifiers and mouse buttons, our
// own injected input aside. Which modifiers are held is followed from every transition,
// ours included, as an injected paste chord releases what it pressed.
namespace quillora::platform {

class PressRecord {
 public:
  enum class Event { key_down, key_up, button_down };  // not X's names: Xlib defines those as macros

  // `code`: the key's code on the display (any value: only its low byte is kept);
  // `modifier`: the key is a modifier (Shift, Control, Alt, Super...); `own`: the event
  // comes from our own injected input.
  void on_event(Event event, uint32_t code, bool modifier, bool own, PressTime at);
  // The last kPressesKept presses, oldest first.
  const std::deque<Press>& presses() const { return presses_; }

 private:
  std::array<bool, 256> held_{};  // by key code: the modifiers held now
  std::deque<Press> presses_;
};

}  // namespace quillora::platform
