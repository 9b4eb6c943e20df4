#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/caret_text.h"

// The user's presses on the X display of $DISPLAY (XInput 2 raw events of every device),
// watched on a thread of their own: keys other than modifiers and mouse buttons, our own
// injected input aside (platform/own_input.h). The modifiers held are followed from the
// same events.
namespace quillora::platform::linux_x11 {

class UserPresses {
 public:
  virtual ~UserPresses() = default;
  // The last kPressesKept presses, oldest first.
  virtual std::deque<Press> presses() = 0;
};

// None when there is no display or it has no XInput 2.
std::unique_ptr<UserPresses> watch_user_presses();

}  // namespace quillora::platform::linux_x11
