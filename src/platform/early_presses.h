#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/keyboard_hook.h"

// The user's key presses from the program's first moments on, while its shortcuts do not
// exist yet: a shortcut pressed then reaches no grab, and without this watch the program
// would never know it was pressed. Started first of all, given up once the start-up has
// looked at it.
namespace quillora::platform {

using EarlyTime = std::chrono::steady_clock::time_point;

struct EarlyPress {
  Key key;
  Modifiers modifiers;  // those held as it went down
  EarlyTime down;
  // The X server's time of its key-down. For a key already held when the watch began,
  // the watch's start on the monotonic clock in milliseconds, which is a local server's
  // time: the latest moment it can have gone down.
  KeyEventTime down_time;
  std::optional<EarlyTime> up;  // none while it is held
  // Held when the watch began: it went down earlier, at a moment nothing can tell.
  bool held_at_start = false;
};

inline constexpr size_t kEarlyPressesKept = 32;

// Key transitions followed into presses: the modifiers held are followed from their own
// transitions; a main key's press is kept with them, and its release closes it.
class EarlyPressRecord {
 public:
  // One key's transition: a main key (`key`), or a modifier (`modifier_bit`, one of
  // Modifiers' bits); a key that is neither is left out.
  void on_key(std::optional<Key> key, uint32_t modifier_bit, bool down, EarlyTime at, KeyEventTime time,
              bool held_at_start = false);
  // The last kEarlyPressesKept presses, oldest first.
  const std::vector<EarlyPress>& presses() const { return presses_; }

 private:
  Modifiers held_;
  std::vector<EarlyPress> presses_;
};

// The last press of `hotkey` that went down before `registered` (when its shortcut was
// made), if any.
std::optional<EarlyPress> press_before(const std::vector<EarlyPress>& presses, const Hotkey& hotkey,
                                       EarlyTime registered);

class EarlyPresses {
 public:
  virtual ~EarlyPresses() = default;
  // What was seen so far (all of it once stopped).
  virtual std::vector<EarlyPress> presses() = 0;
  // When the watch began: a press before it is seen only when still held then.
  virtual EarlyTime since() const = 0;
  // Whether it still watches: a press it shows held is held now.
  virtual bool watching() = 0;
  // Ends the watch; what it saw stays.
  virtual void stop() = 0;
};

}  // namespace quillora::platform
