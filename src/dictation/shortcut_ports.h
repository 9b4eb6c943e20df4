#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_hook.h"

// What the shortcut handler reaches of the dictation pipeline, the recording, the
// overlay and the shell. The coordinator, the action table, the recording manager and
// the overlay register their side in the application's state when they exist; until
// then the handler logs or skips as it does for an unregistered coordinator.
namespace quillora::dictation {

// When the key that starts something went down, on the steady clock; none where nobody
// knows (a press from the pages).
using PressMoment = std::optional<std::chrono::steady_clock::time_point>;

// One entry of the action table: what a binding does on press and release.
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(const std::string& binding_id, const std::string& hotkey_string, PressMoment pressed_at) = 0;
  virtual void stop(const std::string& binding_id, const std::string& hotkey_string) = 0;
};

// The action table: the entry of a binding id (exact match), or none.
class ActionTable {
 public:
  virtual ~ActionTable() = default;
  virtual std::shared_ptr<ShortcutAction> lookup_action(std::string_view binding_id) = 0;
};

// The coordinator's command side as the handler uses it.
class CoordinatorInput {
 public:
  virtual ~CoordinatorInput() = default;
  // `event_time`: when the key event happened (X server time); none for presses that
  // come from elsewhere (the pages, a second launch).
  virtual void send_input(const std::string& binding_id, const std::string& hotkey_string, bool is_pressed,
                          bool push_to_talk, platform::KeyEventTime event_time = std::nullopt) = 0;
  virtual void select_action(uint8_t key) = 0;
  virtual std::optional<uint64_t> active_operation_id() = 0;
  // False when the id is not the active operation.
  virtual bool set_paused(uint64_t operation_id, bool paused) = 0;
};

// The recording manager: whether a recording runs (`active_recording_binding` set) and
// its pause switch, which answers the new state (true = paused).
class RecordingControl {
 public:
  virtual ~RecordingControl() = default;
  virtual bool recording_in_progress() = 0;
  virtual bool toggle_pause() = 0;
};

// "recording-paused" to the recording overlay.
class OverlayNotifier {
 public:
  virtual ~OverlayNotifier() = default;
  virtual void emit_overlay_paused(bool paused) = 0;
};

// The two shell actions of the history shortcuts.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  virtual void copy_last_transcript_from_tray() = 0;
  virtual void show_main_window() = 0;
};

}  // namespace quillora::dictation
