// The key transitions the early press watch reads from the display server (any key, any
// order: a release without its press, repeats, a modifier held when the watch began),
// followed into presses, and the press that stands for a shortcut's before it existed.
//
// Input: [shortcut key: 1 byte][shortcut modifiers: 1 byte][registration time: 2 bytes],
// then per transition [key: 1 byte][flags: 1 byte][milliseconds since the last one: 1
// byte]. The key byte names a main key below kKeyCount, no key above; the flags' low
// three bits pick a modifier bit (0: none), bit 3 is down, bit 4 held at the start.
//
// Beyond not crashing: the record holds at most kEarlyPressesKept presses, ordered by
// their key-down, at most one of them held per key, none released before it went down;
// the press found for the shortcut is of its key, went down before the registration with
// its modifiers, and no later press kept does all that.
#include <chrono>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/early_presses.h"

using namespace quillora;
using platform::EarlyPressRecord;
using platform::Key;
using platform::Modifiers;

namespace {

constexpr uint32_t kModifierBits[] = {0,
                                      Modifiers::CTRL_LEFT,
                                      Modifiers::CTRL_RIGHT,
                                      Modifiers::SHIFT_LEFT,
                                      Modifiers::SHIFT_RIGHT,
                                      Modifiers::OPT_LEFT,
                                      Modifiers::CMD_LEFT,
                                      Modifiers::FN};

std::optional<Key> key_of(uint8_t b) {
  if (b >= platform::kKeyCount) return std::nullopt;
  return static_cast<Key>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const platform::EarlyTime t0{};
  const auto at_ms = [&](uint32_t ms) { return t0 + std::chrono::milliseconds(ms); };
  const auto shortcut_key = key_of(in.byte());
  const uint8_t shortcut_mods = in.byte();
  const uint32_t registered_ms = in.byte() | (uint32_t{in.byte()} << 8);
  uint32_t mods = 0;
  if (shortcut_mods & 1u) mods |= Modifiers::CTRL;
  if (shortcut_mods & 2u) mods |= Modifiers::SHIFT;
  if (shortcut_mods & 4u) mods |= Modifiers::OPT;
  if (shortcut_mods & 8u) mods |= Modifiers::CMD;
  const platform::Hotkey hotkey{Modifiers(mods), shortcut_key};

  EarlyPressRecord record;
  uint32_t now_ms = 0;
  while (!in.empty()) {
    const auto key = key_of(in.byte());
    const uint8_t flags = in.byte();
    now_ms += in.byte();
    record.on_key(key, kModifierBits[flags & 7u], (flags & 8u) != 0, at_ms(now_ms), now_ms, (flags & 16u) != 0);
  }

  const auto& presses = record.presses();
  FUZZ_CHECK(presses.size() <= platform::kEarlyPressesKept, "the record holds too many presses");
  std::set<Key> held;
  for (size_t i = 0; i < presses.size(); ++i) {
    if (i > 0) FUZZ_CHECK(presses[i - 1].down <= presses[i].down, "the presses are out of order");
    if (presses[i].up) FUZZ_CHECK(*presses[i].up >= presses[i].down, "a press was let go before it went down");
    if (!presses[i].up) FUZZ_CHECK(held.insert(presses[i].key).second, "a key is held twice");
  }
  const auto found = platform::press_before(presses, hotkey, at_ms(registered_ms));
  const auto stands = [&](const platform::EarlyPress& p) {
    return hotkey.key && p.key == *hotkey.key && p.down < at_ms(registered_ms) &&
           platform::modifiers_match(hotkey.modifiers, p.modifiers);
  };
  if (found) FUZZ_CHECK(stands(*found), "the press found does not stand for the shortcut");
  for (auto p = presses.rbegin(); p != presses.rend(); ++p) {
    if (!stands(*p)) continue;
    FUZZ_CHECK(found && found->down == p->down && found->key == p->key, "the press found is not the last one");
    break;
  }
  if (!found)
    for (const auto& p : presses) FUZZ_CHECK(!stands(p), "a press that stands for the shortcut was not found");
  return 0;
}
