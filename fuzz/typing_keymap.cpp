// The keyboard map as the X server gives it to typing: any program may set it, so its
// key types, their entries and levels, the keys' type indices, groups and out-of-range
// rules are any values at all.
//
// Input: [type count][per type: mask, entry count, per entry: mods, level]
// [group, locked mods, shift mask, level-3 mask][per key: keycode, modmap, flags (bits
// 0-1 group count, bits 2-3 overflow rule, bits 4-5 redirect group), per group: type
// index, level count, per level: keysym (four bytes)] until the input ends.
//
// Beyond not crashing: every character's stroke names a key of the map, holds only the
// modifiers we can press, and gives that character when replayed on the map; no key a
// stroke uses is among the spare keycodes, and spare keycodes are in range and distinct.
#include <algorithm>
#include <set>

#include "fuzz_support.h"
#include "platform/linux/x11_keysyms.h"

using namespace quillora;
using namespace quillora::platform::x11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  TypingKeymap map;
  const int types = in.byte() % 8;
  for (int t = 0; t < types; ++t) {
    KeyType type{in.byte(), {}};
    const int entries = in.byte() % 8;
    for (int e = 0; e < entries; ++e) {
      const unsigned int mods = in.byte();
      type.entries.push_back({mods, static_cast<int>(static_cast<int8_t>(in.byte()))});
    }
    map.types.push_back(std::move(type));
  }
  const int group = static_cast<int8_t>(in.byte());
  const unsigned int locked = in.byte();
  map.shift_mask = in.byte();
  map.level3_mask = in.byte();
  while (!in.empty()) {
    MappedKey key;
    key.keycode = in.byte();
    key.modmap = in.byte() & 0x0F;
    const uint8_t flags = in.byte();
    key.overflow = static_cast<GroupOverflow>(((flags >> 2) & 3) % 3);
    key.redirect_group = (flags >> 4) & 3;
    for (int g = 0; g < (flags & 3) + (flags >> 6 ? 1 : 0); ++g) {
      KeyGroup kg;
      kg.type = static_cast<int8_t>(in.byte());
      const int levels = in.byte() % 6;
      for (int l = 0; l < levels; ++l) kg.levels.push_back(in.u32());
      key.groups.push_back(std::move(kg));
    }
    map.keys.push_back(std::move(key));
  }

  const auto strokes = strokes_for_text(map, group, locked);
  const unsigned int pressable = map.shift_mask | map.level3_mask;
  std::set<unsigned int> used;
  for (const auto& [c, stroke] : strokes) {
    FUZZ_CHECK((stroke.mods & ~pressable) == 0, "a stroke holds a modifier we cannot press");
    bool replayed = false;
    for (const MappedKey& key : map.keys) {
      if (key.keycode != stroke.keycode || key.modmap != 0) continue;
      const auto g = effective_group(key, group);
      if (!g) continue;
      FUZZ_CHECK(*g >= 0 && static_cast<size_t>(*g) < key.groups.size(), "the effective group is not one of the key's");
      const KeyGroup& kg = key.groups[static_cast<size_t>(*g)];
      if (kg.type < 0 || static_cast<size_t>(kg.type) >= map.types.size()) continue;
      const int level = level_of(map.types[static_cast<size_t>(kg.type)], stroke.mods | locked);
      if (level >= 0 && static_cast<size_t>(level) < kg.levels.size() &&
          keysym_text(kg.levels[static_cast<size_t>(level)]) == c)
        replayed = true;
    }
    FUZZ_CHECK(replayed, "a stroke does not give its character on the map");
    used.insert(stroke.keycode);
  }
  const std::vector<unsigned int> spare = spare_keycodes(map, 8, 255);
  std::set<unsigned int> distinct(spare.begin(), spare.end());
  FUZZ_CHECK(distinct.size() == spare.size(), "a spare keycode is listed twice");
  for (unsigned int kc : spare) {
    FUZZ_CHECK(kc >= 8 && kc <= 255, "a spare keycode is out of range");
    FUZZ_CHECK(used.count(kc) == 0, "a key that types a character is listed as spare");
  }
  return 0;
}
