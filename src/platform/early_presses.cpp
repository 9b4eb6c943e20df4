/*
 * Turns key transitions into a short list of presses, each closed by its release, then searches
 * that list for a hotkey pressed before its shortcut existed.
 */
#include "platform/early_presses.h"

#include <algorithm>

namespace quillora::platform {

void EarlyPressRecord::on_key(std::optional<Key> key, uint32_t modifier_bit, bool down, EarlyTime at,
                              KeyEventTime time, bool held_at_start) {
  if (!key) {
    if (modifier_bit == 0) return;
    held_ = Modifiers(down ? (held_.bits | modifier_bit) : (held_.bits & ~modifier_bit));
    return;
  }
  auto open = std::find_if(presses_.rbegin(), presses_.rend(), [&](const EarlyPress& p) { return p.key == *key && !p.up; });
  if (!down) {
    if (open != presses_.rend()) open->up = at;
    return;
  }
  // A key held down repeats its press: the first one stands.
  if (open != presses_.rend()) return;
  // With 32 kept, the 33rd press drops the oldest even if it is still held; its release then finds
  // nothing open and is ignored.
  if (presses_.size() >= kEarlyPressesKept) presses_.erase(presses_.begin());
  presses_.push_back(EarlyPress{*key, held_, at, time, std::nullopt, held_at_start});
}

std::optional<EarlyPress> press_before(const std::vector<EarlyPress>& presses, const Hotkey& hotkey,
                                       EarlyTime registered) {
  if (!hotkey.key) return std::nullopt;
  // Newest first, so the latest match wins; a press at the very instant of registration doesn't
  // count.
  for (auto p = presses.rbegin(); p != presses.rend(); ++p)
    if (p->key == *hotkey.key && p->down < registered && modifiers_match(hotkey.modifiers, p->modifiers)) return *p;
  return std::nullopt;
}

}  // namespace quillora::platform
