#pragma once

#include <functional>
#include <string>

#include "platform/keyboard_hook.h"

namespace quillora::shortcuts {

// Where every press and release of a registered binding goes (the dictation pipeline's
// shortcut handler, filled in at start-up): the binding id, the shortcut text, pressed,
// and when the key event happened where the backend tells (X server time).
// It runs on the backend's delivering thread and must only queue work.
using ShortcutEventHandler =
    std::function<void(const std::string& binding_id, const std::string& hotkey_string, bool is_pressed,
                       platform::KeyEventTime event_time)>;

}  // namespace quillora::shortcuts
