// Which key and modifiers type a character on a keyboard map, over a small map of the
// shapes XKB layouts have: letters with AltGr levels, dead keys, keypad digits, a second
// group that only some keys have, and modifier keys. And which key a shortcut's letter is
// pressed on, over the system's own layouts.
#include <X11/X.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11_keysyms.h"

namespace quillora::platform::x11 {
namespace {

constexpr unsigned int kShift = ShiftMask, kLock = LockMask, kLevel3 = Mod5Mask, kNumLock = Mod2Mask;

enum Type { OneLevel, TwoLevel, Alphabetic, FourLevelAlphabetic, Keypad };

TypingKeymap sample_map(bool with_level3 = true) {
  TypingKeymap map;
  map.types = {
      {0, {}},
      {kShift, {{kShift, 1}}},
      {kShift | kLock, {{kShift, 1}, {kLock, 1}}},
      {kShift | kLock | kLevel3,
       {{kShift, 1}, {kLock, 1}, {kLevel3, 2}, {kShift | kLevel3, 3}, {kLock | kLevel3, 2}, {kShift | kLock | kLevel3, 3}}},
      {kShift | kNumLock, {{kShift, 1}, {kNumLock, 1}}},
  };
  auto key = [&](unsigned int kc, std::vector<KeyGroup> groups, unsigned int modmap = 0) {
    map.keys.push_back(MappedKey{kc, std::move(groups), GroupOverflow::Wrap, 0, modmap});
  };
  key(10, {{TwoLevel, {XK_1, XK_exclam}}});
  key(11, {{FourLevelAlphabetic, {XK_2, XK_quotedbl, XK_twosuperior, NoSymbol}}});
  key(16, {{TwoLevel, {XK_7, XK_slash}}});
  key(21, {{TwoLevel, {XK_dead_acute, XK_dead_grave}}});  // de's accent key: dead on both levels
  key(26, {{FourLevelAlphabetic, {XK_e, XK_E, XK_EuroSign, NoSymbol}}});
  // A key of both groups: Latin in the first, Cyrillic in the second.
  key(30, {{Alphabetic, {XK_u, XK_U}}, {Alphabetic, {XK_Cyrillic_ghe, XK_Cyrillic_GHE}}});
  key(50, {{OneLevel, {XK_Shift_L}}}, kShift);
  key(52, {{TwoLevel, {XK_y, XK_less}}});
  key(65, {{OneLevel, {XK_space}}});
  key(79, {{Keypad, {XK_KP_Home, XK_KP_7}}});
  key(94, {{TwoLevel, {XK_less, XK_greater}}});
  key(108, {{OneLevel, {XK_ISO_Level3_Shift}}}, with_level3 ? kLevel3 : 0);
  key(120, {{OneLevel, {NoSymbol}}});  // shows nothing
  key(133, {{OneLevel, {NoSymbol}}}, Mod4Mask);  // a modifier without a symbol
  map.shift_mask = kShift;
  map.level3_mask = with_level3 ? kLevel3 : 0;
  return map;
}

TEST(StrokesForText, EachCharacterGetsItsKeyAndTheFewestModifiers) {
  struct Case {
    const char* what;
    char32_t c;
    int group;
    unsigned int locked;
    std::optional<KeyStroke> expected;
  };
  const Case cases[] = {
      {"plain letter", U'e', 0, 0, KeyStroke{26, 0}},
      {"shifted letter", U'E', 0, 0, KeyStroke{26, kShift}},
      {"AltGr level", U'€', 0, 0, KeyStroke{26, kLevel3}},
      {"shifted digit key", U'"', 0, 0, KeyStroke{11, kShift}},
      {"Caps Lock: the capital needs no Shift", U'E', 0, kLock, KeyStroke{26, 0}},
      {"Caps Lock: the small letter needs Shift", U'e', 0, kLock, KeyStroke{26, kShift}},
      {"Caps Lock leaves the AltGr level", U'€', 0, kLock, KeyStroke{26, kLevel3}},
      {"a dead key is never its spacing accent", U'´', 0, 0, std::nullopt},
      {"nor the grave accent", U'`', 0, 0, std::nullopt},
      {"digits from the main block, never the keypad", U'7', 0, kNumLock, KeyStroke{16, 0}},
      {"fewest modifiers before the lowest keycode", U'<', 0, 0, KeyStroke{94, 0}},
      {"second group: its own symbol", U'г', 1, 0, KeyStroke{30, 0}},
      {"second group: the first group's symbol of that key is gone", U'u', 1, 0, std::nullopt},
      {"second group: a key of one group wraps to it", U'e', 1, 0, KeyStroke{26, 0}},
      {"group past all groups wraps", U'u', 2, 0, KeyStroke{30, 0}},
      {"modifier keys type nothing", U' ', 0, 0, KeyStroke{65, 0}},
      {"not on the layout", U'é', 0, 0, std::nullopt},
  };
  const TypingKeymap map = sample_map();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto strokes = strokes_for_text(map, c.group, c.locked);
    const auto found = strokes.find(c.c);
    if (!c.expected) {
      EXPECT_EQ(found, strokes.end());
      continue;
    }
    ASSERT_NE(found, strokes.end());
    EXPECT_EQ(found->second.keycode, c.expected->keycode);
    EXPECT_EQ(found->second.mods, c.expected->mods);
  }
}

// Without a key that chooses the third level, what only it gives is not on the layout
// (it goes on a spare key): pressing the key alone would type its first level.
TEST(StrokesForText, LevelsOfModifiersWeCannotPressAreLeftOut) {
  const auto strokes = strokes_for_text(sample_map(/*with_level3=*/false), 0, 0);
  EXPECT_EQ(strokes.count(U'€'), 0u);
  EXPECT_EQ(strokes.count(U'²'), 0u);
  ASSERT_EQ(strokes.count(U'e'), 1u);
  EXPECT_EQ(strokes.at(U'e'), (KeyStroke{26, 0}));
}

TEST(EffectiveGroup, OutOfRangeGroupsFollowTheKeysRule) {
  MappedKey key{40, {{0, {XK_a}}, {0, {XK_b}}}, GroupOverflow::Wrap, 0, 0};
  EXPECT_EQ(effective_group(key, 1), 1);
  EXPECT_EQ(effective_group(key, 3), 1);
  key.overflow = GroupOverflow::Clamp;
  EXPECT_EQ(effective_group(key, 3), 1);
  key.overflow = GroupOverflow::Redirect;
  key.redirect_group = 0;
  EXPECT_EQ(effective_group(key, 2), 0);
  key.groups.clear();
  EXPECT_EQ(effective_group(key, 0), std::nullopt);
}

TEST(SpareKeycodes, OnlyKeycodesThatShowNothingAndSetNoModifier) {
  const std::vector<unsigned int> spare = spare_keycodes(sample_map(), 8, 135);
  // Absent from the map or showing NoSymbol everywhere; a modifier without a symbol is not.
  EXPECT_NE(std::find(spare.begin(), spare.end(), 120u), spare.end());
  EXPECT_NE(std::find(spare.begin(), spare.end(), 135u), spare.end());
  EXPECT_EQ(std::find(spare.begin(), spare.end(), 133u), spare.end());
  EXPECT_EQ(std::find(spare.begin(), spare.end(), 26u), spare.end());
  EXPECT_EQ(std::find(spare.begin(), spare.end(), 7u), spare.end());
  EXPECT_EQ(spare.size(), 128u - 13u);
}

TEST(KeysymText, KeysymsThatTypeACharacter) {
  EXPECT_EQ(keysym_text(XK_EuroSign), U'€');
  EXPECT_EQ(keysym_text(XK_eacute), U'é');
  EXPECT_EQ(keysym_text(0x010003B1), U'α');
  EXPECT_EQ(keysym_text(XK_Cyrillic_ghe), U'г');
  EXPECT_EQ(keysym_text(XK_dead_circumflex), std::nullopt);
  EXPECT_EQ(keysym_text(XK_KP_1), std::nullopt);
  EXPECT_EQ(keysym_text(XK_Return), std::nullopt);
  EXPECT_EQ(keysym_text(XK_ISO_Level3_Shift), std::nullopt);
  // A spare key shows the keysym we give the character.
  EXPECT_EQ(keysym_text(keysym_for_char(U'é')), U'é');
  EXPECT_EQ(keysym_text(keysym_for_char(U'€')), U'€');
}

// The system's own keyboard database, compiled by xkbcommon into the map the simulator
// reads from the server: each key's groups and the keysym of each level. Only the first
// levels matter to the shortcut key; a key whose first keysym is a modifier's sets one.
TypingKeymap system_keymap(const std::string& layouts, const std::string& variants = "") {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
  EXPECT_TRUE(context);
  const xkb_rule_names names{"evdev", "pc105", layouts.c_str(), variants.c_str(), nullptr};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr,
      &xkb_keymap_unref);
  TypingKeymap map;
  map.types = {{0, {}}};
  if (!keymap) {
    ADD_FAILURE() << "the keyboard database has no layout " << layouts;
    return map;
  }
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap.get()); kc <= xkb_keymap_max_keycode(keymap.get()); ++kc) {
    MappedKey key;
    key.keycode = kc;
    for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(keymap.get(), kc); ++g) {
      KeyGroup group;
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap.get(), kc, g); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), kc, g, level, &syms);
        group.levels.push_back(n > 0 ? syms[0] : NoSymbol);
      }
      key.groups.push_back(std::move(group));
    }
    if (!key.groups.empty() && !key.groups[0].levels.empty()) {
      const unsigned long first = key.groups[0].levels[0];
      if (first == XK_Shift_L || first == XK_Shift_R || first == XK_Control_L || first == XK_Control_R ||
          first == XK_ISO_Level3_Shift || first == XK_Alt_L || first == XK_Super_L)
        key.modmap = first == XK_Shift_L || first == XK_Shift_R ? kShift : Mod1Mask;
    }
    map.keys.push_back(std::move(key));
  }
  return map;
}

// The keycodes of the evdev rules' keys the cases press.
constexpr unsigned int kKeyV = 55, kKeyC = 54, kDvorakV = 60;

// Where Ctrl+V's and Ctrl+C's keys are pressed: the current group's key, else the key that
// gives the letter in another group (what a user presses for the shortcut), else none (the
// simulator gives it a spare keycode).
TEST(ShortcutKeycode, TheKeyThatCarriesTheLetterWhereApplicationsLookForIt) {
  struct Case {
    const char* what;
    std::string layouts, variants;
    int group;
    unsigned long keysym;
    std::optional<unsigned int> expected;
  };
  const Case cases[] = {
      {"us", "us", "", 0, XK_v, kKeyV},
      {"us: the copy key", "us", "", 0, XK_c, kKeyC},
      {"de", "de", "", 0, XK_v, kKeyV},
      {"dvorak: the letter's own key, not the key's place on us", "us", "dvorak", 0, XK_v, kDvorakV},
      {"ru alone has no Latin letter", "ru", "", 0, XK_v, std::nullopt},
      {"gr alone has no Latin letter", "gr", "", 0, XK_v, std::nullopt},
      {"us+ru with Russian on: the Latin group's key", "us,ru", "", 1, XK_v, kKeyV},
      {"ru+us with Russian on: the Latin group's key", "ru,us", "", 0, XK_v, kKeyV},
      {"dvorak+ru with Russian on: dvorak's key, not the place of V on us", "us,ru", "dvorak,", 1, XK_v, kDvorakV},
      {"Insert is on every layout", "ru", "", 0, XK_Insert, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shortcut_keycode(system_keymap(c.layouts, c.variants), c.group, c.keysym), c.expected);
  }
}

// Over a map of our own: keys that set modifiers are never the shortcut's, the lowest
// keycode wins among equals, and the current group goes before the first.
TEST(ShortcutKeycode, CurrentGroupFirstLowestKeycodeNoModifierKeys) {
  TypingKeymap map;
  map.types = {{0, {}}};
  map.keys = {
      {70, {{0, {XK_v, XK_V}}, {0, {XK_Cyrillic_em}}}, GroupOverflow::Wrap, 0, 0},
      {60, {{0, {XK_v, XK_V}}}, GroupOverflow::Wrap, 0, Mod4Mask},  // a modifier showing v
      {80, {{0, {XK_x}}, {0, {XK_v}}}, GroupOverflow::Wrap, 0, 0},
      {75, {{0, {XK_v, XK_V}}, {0, {XK_Cyrillic_er}}}, GroupOverflow::Wrap, 0, 0},
  };
  EXPECT_EQ(shortcut_keycode(map, 0, XK_v), 70u);
  EXPECT_EQ(shortcut_keycode(map, 1, XK_v), 80u);
  // A group past the map's wraps: the first group again.
  EXPECT_EQ(shortcut_keycode(map, 2, XK_v), 70u);
  // Only at a key's first level: Shift would be needed for V.
  EXPECT_EQ(shortcut_keycode(map, 0, XK_V), std::nullopt);
  map.keys = {{70, {{0, {XK_Cyrillic_em, XK_Cyrillic_EM}}}, GroupOverflow::Wrap, 0, 0}};
  EXPECT_EQ(shortcut_keycode(map, 0, XK_v), std::nullopt);
}

}  // namespace
}  // namespace quillora::platform::x11
