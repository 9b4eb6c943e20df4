/*
 * Tests held keys against the registered hotkeys, and hands events between threads through a
 * mutex-guarded queue.
 */
#include "platform/keyboard_listener.h"

namespace quillora::platform {

bool is_hotkey_blocked(ActiveHotkeys* set, Modifiers held, std::optional<Key> key) {
  if (!set) return false;
  std::lock_guard lock(set->mutex);
  // A scan, not a hash lookup: held CTRL_LEFT (0x004) must match a hotkey registered with CTRL
  // (0x084).
  for (const auto& h : set->hotkeys)
    if (h.key == key && modifiers_match(h.modifiers, held)) return true;
  return false;
}

void KeyboardEventChannel::send(const KeyboardEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(event);
  }
  cv_.notify_one();
}

void KeyboardEventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

KeyboardEventChannel::Received KeyboardEventChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  // Checked before closed_, so events queued before close() are still delivered and Disconnected
  // comes only once the queue is empty.
  if (!queue_.empty()) {
    KeyboardEvent e = queue_.front();
    queue_.pop_front();
    return e;
  }
  if (closed_) return Disconnected{};
  return Timeout{};
}

}  // namespace quillora::platform
