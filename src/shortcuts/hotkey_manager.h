#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/keyboard_listener.h"

namespace quillora::shortcuts {

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  platform::HotkeyId id;
  HotkeyState state;
  // When its key went down, where that is known apart from the event's arrival.
  platform::KeyEventTime time = std::nullopt;
  bool operator==(const HotkeyEvent&) const = default;
};

// Registers hotkeys under ids that are never reused, keeps its listener swallowing
// exactly them, and reports each one's press and release: one Pressed per physical
// press (a held key's repeats find it pressed already), one Released when its key or a
// modifier it needs goes up. A dispatcher thread matches the listener's events.
class HotkeyManager {
 public:
  static platform::HotkeyResult<std::unique_ptr<HotkeyManager>> create(const platform::KeyboardListenerFactory& factory);
  ~HotkeyManager();  // stops the dispatcher (within about 100 ms) and the listener

  platform::HotkeyResult<platform::HotkeyId> register_hotkey(const platform::Hotkey& hotkey);
  platform::HotkeyResult<void> unregister_hotkey(platform::HotkeyId id);
  // The next event, without waiting.
  std::optional<HotkeyEvent> try_receive();

  // A press of the registered hotkey `id` that began before it existed: when its key and
  // modifiers are down now (as far as the listener's events have told), it is pressed
  // from here on, a Pressed carrying `key_down` is queued, and its release will follow as
  // any other's. False, and nothing queued, when it is not held or is pressed already.
  bool take_held_press(platform::HotkeyId id, platform::KeyEventTime key_down);

  // Called after each batch of new events is queued (on the dispatcher thread), so the
  // owner can wake up instead of waiting for its next poll.
  void set_event_notifier(std::function<void()> notify);

  // One event through the matcher, as the dispatcher thread does it (for measurement).
  void dispatch(const platform::KeyboardEvent& event);

 private:
  HotkeyManager() = default;
  void run(std::unique_ptr<platform::KeyboardListener> listener);

  std::mutex registry_mutex_;
  std::unordered_map<platform::HotkeyId, platform::Hotkey, platform::HotkeyIdHash> hotkeys_;
  std::unordered_set<platform::HotkeyId, platform::HotkeyIdHash> pressed_;
  // What the listener's events say is down now.
  std::unordered_set<platform::Key> keys_down_;
  platform::Modifiers modifiers_down_;
  uint32_t next_id_ = 0;
  std::shared_ptr<platform::ActiveHotkeys> active_ = std::make_shared<platform::ActiveHotkeys>();

  std::mutex events_mutex_;
  std::deque<HotkeyEvent> events_;
  std::function<void()> notify_;

  std::atomic<bool> running_{true};
  std::thread dispatcher_;
};

}  // namespace quillora::shortcuts
