/*
 * Turns a SimKey into a fixed name; a value outside the listed keys falls past the switch to "?".
 */
#include "platform/input_simulator.h"

namespace quillora::platform {

std::string_view sim_key_name(SimKey key) {
  switch (key) {
    case SimKey::Control: return "Control";
    case SimKey::Shift: return "Shift";
    case SimKey::Meta: return "Meta";
    case SimKey::Return: return "Return";
    case SimKey::Tab: return "Tab";
  }
  return "?";
}

}  // namespace quillora::platform
