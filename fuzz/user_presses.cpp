// The desktop's raw key and button events as the display server sends them (any key
// code, any order: a release without its press, a modifier held when the watch began),
// followed into the user's presses, and the count of those between a paste and a
// dictation's start.
//
// Input: [paste time: 2 bytes][start time: 2 bytes], then per event
// [kind and flags: 1 byte][key code: 4 bytes][milliseconds since the last event: 1 byte].
// The kind byte: low two bits the event (3: an unknown one, left out as the watch does),
// bit 2 the key is a modifier, bit 3 our own injected input. Times in milliseconds.
//
// Beyond not crashing: the record holds at most kPressesKept presses in the order they
// came; a press is recorded for each key press that is no modifier and each click, ours
// aside, with a modifier held exactly when a modifier key's last event (by the low byte
// of its code) was a press; and the count between a paste and a start is none when the
// start is before the paste or the record does not reach back, else at most the presses
// kept.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <string>

#include "fuzz_support.h"
#include "platform/press_record.h"

using namespace quillora;
using platform::PressRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const platform::PressTime t0{};
  const auto at_ms = [&](uint32_t ms) { return t0 + std::chrono::milliseconds(ms); };
  const uint32_t paste_ms = in.byte() | (uint32_t{in.byte()} << 8);
  const uint32_t start_ms = in.byte() | (uint32_t{in.byte()} << 8);

  PressRecord record;
  std::array<bool, 256> held{};
  size_t expected_presses = 0;
  uint32_t now_ms = 0;
  while (!in.empty()) {
    const uint8_t kind = in.byte();
    const uint32_t code = in.u32();
    now_ms += in.byte();
    const bool modifier = (kind & 4) != 0;
    const bool own = (kind & 8) != 0;
    const int event = kind & 3;
    if (event == 3) continue;
    const auto e = static_cast<PressRecord::Event>(event);
    const size_t before = record.presses().size();
    record.on_event(e, code, modifier, own, at_ms(now_ms));
    const bool key = e != PressRecord::Event::button_down;
    bool any_held = false;
    for (bool h : held) any_held = any_held || h;
    if (key && modifier) {
      held[code & 0xffu] = e == PressRecord::Event::key_down;
    } else if (e != PressRecord::Event::key_up && !own) {
      ++expected_presses;
      const auto& presses = record.presses();
      FUZZ_CHECK(presses.size() == std::min(before + 1, platform::kPressesKept), "a press was not recorded");
      FUZZ_CHECK(presses.back().at == at_ms(now_ms), "the press recorded last is not the one that came last");
      FUZZ_CHECK(presses.back().with_modifier == (key && any_held),
                 "a press was recorded with the wrong modifiers held");
    }
  }

  const auto& presses = record.presses();
  FUZZ_CHECK(presses.size() == std::min(expected_presses, platform::kPressesKept),
             "the record holds " + std::to_string(presses.size()) + " presses of " +
                 std::to_string(expected_presses));
  for (size_t i = 1; i < presses.size(); ++i)
    FUZZ_CHECK(presses[i - 1].at <= presses[i].at, "the presses are out of order");

  const std::deque<platform::Press> kept(presses.begin(), presses.end());
  const auto count = platform::presses_between(kept, at_ms(paste_ms), at_ms(start_ms));
  const bool unknown = start_ms < paste_ms ||
                       (kept.size() >= platform::kPressesKept && kept.front().at > at_ms(paste_ms));
  FUZZ_CHECK(count.has_value() != unknown, "the count between a paste and a start is wrongly known or unknown");
  if (count) FUZZ_CHECK(*count >= 0 && static_cast<size_t>(*count) <= kept.size(), "the count is out of range");
  return 0;
}
