#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <variant>

#include "platform/keyboard_hook.h"

// The keyboard hook: a listener thread that reports every key, modifier and mouse-button
// transition of the whole desktop, and swallows the transitions of the hotkeys its owner
// registered. On X11 it is an XInput2 client with synchronous passive grabs (linux/).
namespace quillora::platform {

enum class KeyboardEventKind { KeyChanged, ModifierChanged };

struct KeyboardEvent {
  KeyboardEventKind kind = KeyboardEventKind::KeyChanged;
  uint32_t changed_modifier = 0;  // ModifierChanged: the one bit that changed
  Modifiers modifiers;            // held after this transition
  bool is_key_down = false;
  std::optional<Key> key;  // KeyChanged only
  // Not a transition: a main key already down when the listener began (a listener tells
  // each such key once, first of all, with the modifiers held then).
  bool held_at_start = false;
  bool operator==(const KeyboardEvent&) const = default;
};

// The hotkeys whose transitions a listener swallows; its owner fills it. `generation`
// grows with every change so that a listener can follow it cheaply.
struct ActiveHotkeys {
  std::mutex mutex;
  std::unordered_set<Hotkey, HotkeyHash> hotkeys;
  std::atomic<uint64_t> generation{0};
};

// True when some hotkey of `set` has modifiers matching `held` and exactly this key
// (an absent key equals only an absent key). False without a set.
bool is_hotkey_blocked(ActiveHotkeys* set, Modifiers held, std::optional<Key> key);

// An unbounded channel of events with one sender side (the listener thread) and one
// receiver (the owner). Closing it tells the receiver that no event will follow.
class KeyboardEventChannel {
 public:
  void send(const KeyboardEvent& event);
  void close();
  struct Disconnected {};
  struct Timeout {};
  using Received = std::variant<KeyboardEvent, Timeout, Disconnected>;
  // Waits up to `timeout` (zero: does not wait).
  Received receive_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<KeyboardEvent> queue_;
  bool closed_ = false;
};

// A running listener. Releasing it stops its thread (within about 10 ms) and discards
// undelivered events.
class KeyboardListener {
 public:
  virtual ~KeyboardListener() = default;
  virtual KeyboardEventChannel::Received receive_for(std::chrono::milliseconds timeout) = 0;
};

// Creates a listener swallowing the hotkeys of `active` (none: swallows nothing).
// Fails with HotkeyError::Io when no listener can run (no thread, no X11 display).
using KeyboardListenerFactory =
    std::function<HotkeyResult<std::unique_ptr<KeyboardListener>>(std::shared_ptr<ActiveHotkeys> active)>;

// The desktop's listener (XInput2 on the X display of $DISPLAY).
KeyboardListenerFactory system_keyboard_listener_factory();

}  // namespace quillora::platform
