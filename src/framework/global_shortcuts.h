#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/keyboard_hook.h"

// The framework's global-shortcut facility: system-wide key combinations, each with a
// handler the facility calls on the main thread for every physical press and release,
// with the key event's own time.
// A shortcut here is a main key with optional whole-kind modifiers (Ctrl, Alt, Shift,
// Super); the text form is the hotkey grammar of the bindings.
namespace quillora::framework {

enum class ShortcutState { Pressed, Released };
using GlobalShortcutHandler =
    std::function<void(const platform::Hotkey& shortcut, ShortcutState state, platform::KeyEventTime time)>;

// Every operation may be called from any thread; the change happens on the main thread
// and the caller waits for it (at once when called there).
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual bool is_registered(const platform::Hotkey& shortcut) = 0;
  // Fails when the desktop refuses the combination (another client holds it).
  virtual Status register_shortcut(const platform::Hotkey& shortcut, GlobalShortcutHandler handler) = 0;
  virtual Status unregister_shortcut(const platform::Hotkey& shortcut) = 0;
};

inline constexpr std::string_view kFnNotSupported = "The 'fn' key is not supported by global shortcuts";
inline constexpr std::string_view kMainKeyRequired =
    "Global shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers";

// The facility's parser: parse_hotkey, then only a main key (no mouse button) with
// whole-kind modifiers is accepted.
Result<platform::Hotkey> parse_global_shortcut(std::string_view text);
// "ctrl+alt+shift+super+<key>", the key's display lower-cased: "ctrl+shift+space".
std::string render_global_shortcut(const platform::Hotkey& shortcut);

}  // namespace quillora::framework
