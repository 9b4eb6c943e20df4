#pragma once

#include <string>

namespace quillora::shortcuts {

// One call of a shortcut handler: the binding, the hotkey as written, pressed or released.
struct HandlerCall {
  std::string binding, hotkey;
  bool pressed;
  bool operator==(const HandlerCall&) const = default;
};

}  // namespace quillora::shortcuts
