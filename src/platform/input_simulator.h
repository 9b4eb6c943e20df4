#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

// Synthetic keyboard input into whatever window has the focus. Not thread-safe: the
// caller serialises whole sequences (InputSimulationState's mutex).
namespace quillora::platform {

enum class SimKey { Control, Shift, Meta, Return, Tab };

// The virtual-key codes the key sequences use.
inline constexpr uint16_t kVirtualKeyV = 0x56;
inline constexpr uint16_t kVirtualKeyInsert = 0x2D;
inline constexpr uint16_t kVirtualKeyC = 0x43;

class InputSimulator {
 public:
  virtual ~InputSimulator() = default;
  virtual Status press(SimKey key) = 0;
  virtual Status release(SimKey key) = 0;
  // Press then release.
  virtual Status click(SimKey key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
  }
  // Press then release of a key given by its virtual-key code (kVirtualKey*).
  virtual Status click_virtual_key(uint16_t code) = 0;
  // Types each character as a Unicode character, a tab as Tab and a line feed as Return.
  // A text with a NUL character is refused whole, nothing typed.
  virtual Status type_text(std::string_view text) = 0;
};

std::string_view sim_key_name(SimKey key);

}  // namespace quillora::platform
