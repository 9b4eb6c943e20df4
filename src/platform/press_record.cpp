/*
 * Reduces raw input events to a bounded list of presses, each marked with whether a modifier was
 * held.
 */
#include "platform/press_record.h"

#include <algorithm>

namespace quillora::platform {

void PressRecord::on_event(Event event, uint32_t code, bool modifier, bool own, PressTime at) {
  const bool key = event == Event::key_down || event == Event::key_up;
  if (key && modifier) {
    held_[code & 0xffu] = event == Event::key_down;
    return;
  }
  // Own modifier transitions were already followed above; only the recording skips own input.
  if (event == Event::key_up || own) return;
  const bool with_modifier = event == Event::key_down && std::ranges::any_of(held_, [](bool held) { return held; });
  presses_.push_back({at, with_modifier});
  if (presses_.size() > kPressesKept) presses_.pop_front();
}

}  // namespace quillora::platform
