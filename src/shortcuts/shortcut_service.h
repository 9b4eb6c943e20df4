#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/page_events.h"
#include "core/result.h"
#include "framework/global_shortcuts.h"
#include "platform/keyboard_listener.h"
#include "settings/settings_store.h"
#include "shortcuts/native_keyboard.h"
#include "shortcuts/shortcut_event.h"

namespace quillora::shortcuts {

inline constexpr std::chrono::milliseconds kCaptureTimeout{15000};

// What the shortcut layer needs from the rest of the application.
struct ShortcutServiceDeps {
  std::shared_ptr<settings::SettingsStore> settings;
  // The framework's facility, looked up at each use; null on a desktop without X11.
  std::function<std::shared_ptr<framework::GlobalShortcuts>()> facility;
  ShortcutEventHandler handler;
  platform::KeyboardListenerFactory listener_factory;
  // Runs a detached task (the application's async runtime).
  std::function<void(std::function<void()>)> spawn;
  // report_runtime_error with the stage "shortcut".
  std::function<void(std::string_view code, const std::string& message)> report_error;
  // Runs one framework registration step (the record and the facility's grab together)
  // on the thread the facility works on, waiting for it; empty: the calling thread.
  std::function<Status(const std::function<Status()>&)> on_facility_thread;
  // "native-keyboard-event" to the main window only.
  std::function<void(const page_events::KeyCapture& capture)> emit_capture_event;
  std::chrono::milliseconds capture_timeout = kCaptureTimeout;
  // The start-up's early watch of the keys, for the native backend's first registrations
  // (the framework's facility asks the watch itself); empty: no watch.
  HeldFromBefore held_from_before;
};

// Every binding of the settings registered on the backend `keyboard_implementation`
// names: the framework's global-shortcut facility or the native keyboard hook.
// Registrations remember their owner binding: a shortcut held by another binding is
// refused, unregistering removes only the caller's own, and re-registering a binding
// removes its old shortcut first. Thread-safe; registration calls block until the
// backend has answered, so none may run on the native manager thread (the handler's).
class ShortcutService : public std::enable_shared_from_this<ShortcutService> {
 public:
  explicit ShortcutService(ShortcutServiceDeps deps);
  ~ShortcutService();

  // The start-up registration of every default binding on the configured backend.
  void initialize();

  // --- one binding, on the configured backend --------------------------------------
  Status register_shortcut(settings::ShortcutBinding binding);
  Status unregister_shortcut(settings::ShortcutBinding binding);

  // --- the temporary shortcuts of a running dictation ------------------------------
  // "cancel" (synchronously, errors discarded), taken as soon as a dictation's start is
  // accepted; a removal of it still pending from the previous dictation is dropped.
  void register_cancel_shortcut();
  // "pause" (synchronously, errors discarded) and one detached task per action.
  void register_temporary_shortcuts();
  void unregister_cancel_shortcut();
  void unregister_pause_shortcut();
  void unregister_action_shortcuts();
  // reset_cancel_confirmation and the three removals, as every stop and cancel does.
  void remove_temporary_shortcuts();

  // --- framework backend --------------------------------------------------------------
  Status register_framework_shortcut(const settings::ShortcutBinding& binding);
  Status unregister_framework_shortcut(const settings::ShortcutBinding& binding);
  void register_framework_bindings();
  void register_startup_bindings(const std::function<Status(const settings::ShortcutBinding&)>& add, bool native);

  // --- native backend -----------------------------------------------------------------
  // Starts the manager once and registers the bindings; always succeeds.
  void register_native_bindings();
  std::shared_ptr<NativeKeyboardState> native_state() const;

  // --- binding capture (native backend, main window only) -----------------------------
  Status start_native_keyboard_recording(const std::string& binding_id);
  Status stop_native_keyboard_recording();
  // The main window lost the focus: a running capture stops.
  void main_window_focus_lost();

 private:
  settings::AppSettings read_settings();
  bool native_selected();
  Status register_native(const settings::ShortcutBinding& binding);
  Status unregister_native(const settings::ShortcutBinding& binding);
  void report(std::string_view code, const std::string& message);
  Status on_facility_thread(const std::function<Status()>& step);
  void spawn(std::function<void()> task);
  // Runs `work` on a task of its own, unless the service is gone by then.
  void spawn_while_alive(std::function<void(ShortcutService&)> work);
  // Removes the binding from the backend chosen when the removal was asked for; a
  // failure is not reported.
  void unregister_quietly(const settings::ShortcutBinding& binding, bool native);
  void stop_capture();
  void run_capture_loop(std::shared_ptr<std::atomic<bool>> active, uint64_t generation,
                        std::shared_ptr<NativeKeyboardState> state);

  ShortcutServiceDeps deps_;

  // Framework registrations: shortcut → owner binding, binding → its shortcut.
  std::mutex framework_mutex_;
  std::unordered_map<platform::Hotkey, std::string, platform::HotkeyHash> framework_owner_;
  std::unordered_map<std::string, platform::Hotkey> framework_binding_;

  std::atomic<uint64_t> capture_generation_{0};
  // Grows with every registration of the cancel shortcut; a removal asked for before it
  // leaves the newer registration alone.
  std::atomic<uint64_t> cancel_generation_{0};

  mutable std::mutex native_mutex_;
  std::shared_ptr<NativeKeyboardState> native_;
};

// The payload of "native-keyboard-event" for one captured transition.
page_events::KeyCapture capture_event_payload(const platform::KeyboardEvent& event);
// The held combination as a hotkey text: "ctrl_left+shift_left+a"; empty for nothing.
std::string capture_hotkey_string(const platform::KeyboardEvent& event);

}  // namespace quillora::shortcuts
