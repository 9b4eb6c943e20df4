#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/result.h"
#include "platform/keyboard_listener.h"
#include "settings/records.h"
#include "shortcuts/shortcut_event.h"

namespace quillora::shortcuts {

class HotkeyManager;

// What the start-up's early watch of the keys saw of `hotkey`: the key-down (X server
// time) of a press of it that began before `registered` and is held still, if any.
using HeldFromBefore = std::function<std::optional<uint32_t>(const platform::Hotkey& hotkey,
                                                             std::chrono::steady_clock::time_point registered)>;

// The keyboard-hook backend's state: one manager thread owns the HotkeyManager, is the
// only place hotkeys are registered, and calls the event handler for every press and
// release. Other threads reach it over a command channel and wait for its reply, so
// nothing running on the manager thread (the handler) may register or unregister.
// Releasing the state stops the manager and any running binding capture.
class NativeKeyboardState {
 public:
  // Starts the manager thread (register_native_bindings' first half). When the
  // listener cannot be made (no X11 display), the thread logs and ends at once, and
  // every later call fails with "Failed to send register command: <why>".
  static std::shared_ptr<NativeKeyboardState> start(ShortcutEventHandler handler,
                                                    platform::KeyboardListenerFactory listener_factory);
  ~NativeKeyboardState();  // stop_native_keyboard_manager

  // Blocks until the manager replies. Re-registering a binding removes its old hotkey
  // first (and puts it back when the new one is refused). With `held_from_before` (the
  // start-up's registrations), a press of the hotkey held since before it existed, and
  // down still, is taken at once, from its key-down: the listener never saw it go down.
  Status register_native_shortcut(const settings::ShortcutBinding& binding, HeldFromBefore held_from_before = {});
  Status unregister_native_shortcut(const settings::ShortcutBinding& binding);

  // Binding capture (see binding_capture.h).
  const std::shared_ptr<std::atomic<bool>> recording_active = std::make_shared<std::atomic<bool>>(false);
  std::mutex recording_listener_mutex;
  std::unique_ptr<platform::KeyboardListener> recording_listener;
  std::mutex recording_binding_id_mutex;
  std::optional<std::string> recording_binding_id;
  std::atomic<bool> capture_in_progress{false};
  const platform::KeyboardListenerFactory& listener_factory() const { return listener_factory_; }

 private:
  struct Register {
    std::string binding_id;
    std::string hotkey_text;
    HeldFromBefore held_from_before;
    std::promise<Status> reply;
  };
  struct Unregister {
    std::string binding_id;
    std::promise<Status> reply;
  };
  struct Shutdown {};
  using Command = std::variant<Register, Unregister, Shutdown>;

  NativeKeyboardState() = default;
  bool send(Command command);
  std::string with_cause(std::string_view text);
  // The manager thread: create the hotkey manager, then deliver its events and answer
  // commands until Shutdown.
  void run(ShortcutEventHandler handler);
  class BoundHotkeys;  // the bindings' hotkeys, touched only by the manager thread
  // Null when the hotkey manager cannot be made: the reason is kept for with_cause()
  // and the command channel is closed.
  std::unique_ptr<HotkeyManager> create_manager();
  void notify_events_ready();
  // Waits up to the command wait for a command or for queued events; no command when
  // only events (or nothing) came.
  std::optional<Command> wait_for_command();
  // Refuses later commands and drops the queued ones, closing their reply channels.
  void close_receiver();

  platform::KeyboardListenerFactory listener_factory_;
  std::mutex command_mutex_;
  std::condition_variable command_cv_;
  std::deque<Command> commands_;
  bool receiver_gone_ = false;
  bool events_ready_ = false;  // the hotkey manager queued events: drain before waiting
  std::string start_error_;    // the hotkey manager could not be created
  std::mutex thread_mutex_;
  std::thread manager_thread_;
  std::atomic<std::thread::id> manager_id_{};
};

}  // namespace quillora::shortcuts
