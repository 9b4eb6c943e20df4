/*
 * Names keys and modifiers, parses hotkey text, and decides whether the held modifiers fit a
 * registered hotkey. One key table gives the display and debug texts and, turned round into a map,
 * the key names that parse_hotkey accepts; modifier names have a map of their own. These tables
 * are built on first use in function-local statics and not changed afterwards, so several threads
 * may use them. key_event_moment stands apart and turns a 32-bit event time into a steady_clock
 * time.
 */
#include "platform/keyboard_hook.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace quillora::platform {

namespace {

// The views point at string literals, which live as long as the program, so rows can be copied
// freely. Each display text, in lower case, is also among the row's names, so the key part of a
// displayed hotkey can be parsed again.
struct KeyInfo {
  std::string_view debug;
  std::string_view display;
  std::vector<std::string_view> names;  // accepted by the parser, lower case
};

// Indexed by the enumerator's ordinal.
const std::vector<KeyInfo>& key_table() {
  static const std::vector<KeyInfo> table = [] {
    std::vector<KeyInfo> t;
    // Rows must follow the order of Key's enumerators, because lookup goes by position alone:
    // "Space" comes after 26 letters, 10 digits and 20 function keys, at index 56. A row missing
    // or out of place would shift the names of the keys after it.
    t.reserve(kKeyCount);
    static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                           "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    // Lower-case forms are literals of their own because a string_view owns no text; a view of a
    // lowered temporary string would dangle.
    static const char* const kLower[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                         "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    for (int i = 0; i < 26; ++i) t.push_back({kLetters[i], kLetters[i], {kLower[i]}});
    static const char* const kDigitDebug[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                              "Num5", "Num6", "Num7", "Num8", "Num9"};
    static const char* const kDigitLower[] = {"num0", "num1", "num2", "num3", "num4",
                                              "num5", "num6", "num7", "num8", "num9"};
    static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // "5" and "num5" both name this digit key, while the keypad's digit has only "keypad5".
    for (int i = 0; i < 10; ++i) t.push_back({kDigitDebug[i], kDigits[i], {kDigits[i], kDigitLower[i]}});
    static const char* const kF[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10",
                                     "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};
    static const char* const kFLower[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10",
                                          "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20"};
    for (int i = 0; i < 20; ++i) t.push_back({kF[i], kF[i], {kFLower[i]}});
    // Mind the near names below: "delete" and "backspace" both mean Delete, but "del" means
    // ForwardDelete.
    const std::vector<KeyInfo> middle = {
        {"Space", "Space", {"space"}},
        {"Return", "Return", {"return", "enter"}},
        {"Tab", "Tab", {"tab"}},
        {"Escape", "Escape", {"escape", "esc"}},
        {"Delete", "Delete", {"delete", "backspace"}},
        {"ForwardDelete", "ForwardDelete", {"forwarddelete", "del"}},
        {"Home", "Home", {"home"}},
        {"End", "End", {"end"}},
        {"PageUp", "PageUp", {"pageup"}},
        {"PageDown", "PageDown", {"pagedown"}},
        {"LeftArrow", "Left", {"left", "leftarrow"}},
        {"RightArrow", "Right", {"right", "rightarrow"}},
        {"UpArrow", "Up", {"up", "uparrow"}},
        {"DownArrow", "Down", {"down", "downarrow"}},
        {"Minus", "-", {"-", "minus"}},
        {"Equal", "=", {"=", "equal", "equals"}},
        {"LeftBracket", "[", {"[", "leftbracket"}},
        {"RightBracket", "]", {"]", "rightbracket"}},
        {"Backslash", "\\", {"\\", "backslash"}},
        {"Semicolon", ";", {";", "semicolon"}},
        {"Quote", "'", {"'", "quote"}},
        {"Comma", ",", {",", "comma"}},
        {"Period", ".", {".", "period"}},
        {"Slash", "/", {"/", "slash"}},
        {"Grave", "`", {"`", "grave", "backtick"}},
        {"Section", "\u00a7", {"\u00a7", "section"}},
        {"JisYen", "\u00a5", {"\u00a5", "yen", "jisyen"}},
        {"JisUnderscore", "JisUnderscore", {"jisunderscore"}},
        {"JisEisu", "Eisu", {"eisu", "jiseisu", "\u82f1\u6570"}},
        {"JisKana", "Kana", {"kana", "jiskana", "\u304b\u306a"}},
    };
    t.insert(t.end(), middle.begin(), middle.end());
    static const char* const kPad[] = {"Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4",
                                       "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9"};
    static const char* const kPadLower[] = {"keypad0", "keypad1", "keypad2", "keypad3", "keypad4",
                                            "keypad5", "keypad6", "keypad7", "keypad8", "keypad9"};
    for (int i = 0; i < 10; ++i) t.push_back({kPad[i], kPad[i], {kPadLower[i]}});
    const std::vector<KeyInfo> last = {
        {"KeypadDecimal", "KeypadDecimal", {"keypaddecimal", "keypad."}},
        {"KeypadMultiply", "KeypadMultiply", {"keypadmultiply", "keypad*"}},
        {"KeypadPlus", "KeypadPlus", {"keypadplus", "keypad+"}},
        {"KeypadClear", "KeypadClear", {"keypadclear"}},
        {"KeypadDivide", "KeypadDivide", {"keypaddivide", "keypad/"}},
        {"KeypadEnter", "KeypadEnter", {"keypadenter"}},
        {"KeypadMinus", "KeypadMinus", {"keypadminus", "keypad-"}},
        {"KeypadEquals", "KeypadEquals", {"keypadequals", "keypad="}},
        {"KeypadComma", "KeypadComma", {"keypadcomma", "keypad,"}},
        {"CapsLock", "CapsLock", {"capslock", "caps"}},
        {"ScrollLock", "ScrollLock", {"scrolllock", "scroll"}},
        {"NumLock", "NumLock", {"numlock"}},
        {"MouseLeft", "MouseLeft", {"mouseleft", "leftclick", "lmb", "mouse1"}},
        {"MouseRight", "MouseRight", {"mouseright", "rightclick", "rmb", "mouse2"}},
        {"MouseMiddle", "MouseMiddle", {"mousemiddle", "middleclick", "mmb", "mouse3"}},
        {"MouseX1", "MouseX1", {"mousex1", "xbutton1", "mouse4", "back"}},
        {"MouseX2", "MouseX2", {"mousex2", "xbutton2", "mouse5", "forward"}},
    };
    t.insert(t.end(), last.begin(), last.end());
    return t;
  }();
  return table;
}

// Turns the table round: each accepted name leads to the Key whose ordinal is its row, so "return"
// and "enter" give the same key. emplace keeps the first entry, so a name listed twice would stay
// with the earlier row.
const std::unordered_map<std::string_view, Key>& key_names() {
  static const std::unordered_map<std::string_view, Key> names = [] {
    std::unordered_map<std::string_view, Key> m;
    const auto& table = key_table();
    for (size_t i = 0; i < table.size(); ++i)
      for (auto name : table[i].names) m.emplace(name, static_cast<Key>(i));
    return m;
  }();
  return names;
}

// Gives the bits to set for each accepted modifier word. A name without a side, such as "ctrl",
// maps to the kind's common constant, and names with a side map to the left or right one.
const std::unordered_map<std::string_view, uint32_t>& modifier_names() {
  static const std::unordered_map<std::string_view, uint32_t> names = [] {
    std::unordered_map<std::string_view, uint32_t> m;
    auto add = [&](uint32_t bits, std::initializer_list<std::string_view> list) {
      for (auto n : list) m.emplace(n, bits);
    };
    add(Modifiers::CMD, {"cmd", "win", "meta", "super", "command", "windows"});
    add(Modifiers::CMD_LEFT, {"lcmd", "cmdleft", "cmd_left", "winleft", "win_left", "metaleft", "meta_left",
                              "superleft", "super_left", "lcommand", "commandleft", "command_left", "windowsleft",
                              "windows_left"});
    add(Modifiers::CMD_RIGHT, {"rcmd", "cmdright", "cmd_right", "winright", "win_right", "metaright", "meta_right",
                               "superright", "super_right", "rcommand", "commandright", "command_right",
                               "windowsright", "windows_right"});
    add(Modifiers::SHIFT, {"shift"});
    add(Modifiers::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"});
    add(Modifiers::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"});
    add(Modifiers::CTRL, {"ctrl", "control"});
    add(Modifiers::CTRL_LEFT, {"lctrl", "ctrlleft", "ctrl_left", "lcontrol", "controlleft", "control_left"});
    add(Modifiers::CTRL_RIGHT, {"rctrl", "ctrlright", "ctrl_right", "rcontrol", "controlright", "control_right"});
    add(Modifiers::OPT, {"opt", "alt", "option"});
    add(Modifiers::OPT_LEFT, {"lopt", "lalt", "optleft", "opt_left", "altleft", "alt_left", "loption", "optionleft",
                              "option_left"});
    // "altgr" counts as the right-hand key here, never as the left one.
    add(Modifiers::OPT_RIGHT, {"ropt", "ralt", "altgr", "optright", "opt_right", "altright", "alt_right", "roption",
                               "optionright", "option_right"});
    add(Modifiers::FN, {"fn", "function"});
    return m;
  }();
  return names;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

struct Kind {
  uint32_t left, right;
  std::string_view name;
};
// This order fixes the order of the displayed parts, however the hotkey was typed: Ctrl, Opt,
// Shift, Cmd, and then Fn.
constexpr std::array<Kind, 4> kDisplayKinds = {{{Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "Ctrl"},
                                                {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "Opt"},
                                                {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "Shift"},
                                                {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "Cmd"}}};

}  // namespace

// Relies on the mouse buttons being the last enumerators; a key added after them would count as a
// button too.
bool is_mouse_button(Key key) { return key >= Key::MouseLeft; }

// The ordinal indexes the table without a bounds check, so the key must have a row there.
std::string_view key_display(Key key) { return key_table()[static_cast<size_t>(key)].display; }
std::string_view key_debug_name(Key key) { return key_table()[static_cast<size_t>(key)].debug; }

// Both sides of a kind show as the bare name and one side gets a suffix: both Ctrl bits with the
// left Shift bit give "Ctrl+ShiftLeft". No modifiers give an empty string, which hotkey_display
// tests for.
std::string modifiers_display(Modifiers m) {
  std::string out;
  auto part = [&](std::string_view p) {
    if (!out.empty()) out += '+';
    out += p;
  };
  for (const auto& k : kDisplayKinds) {
    bool l = m.has(k.left), r = m.has(k.right);
    if (l && r)
      part(k.name);
    else if (l)
      part(fmt::format("{}Left", k.name));
    else if (r)
      part(fmt::format("{}Right", k.name));
  }
  if (m.has(Modifiers::FN)) part("Fn");
  return out;
}

// Both Ctrl bits with FN give "Modifiers(CTRL | FN)", and the left Ctrl bit alone gives
// "Modifiers(CTRL_LEFT)".
std::string modifiers_debug(Modifiers m) {
  // Composite names first, so that both keys of a kind read as one flag.
  static constexpr std::pair<uint32_t, std::string_view> kNames[] = {
      {Modifiers::CMD, "CMD"},       {Modifiers::SHIFT, "SHIFT"},         {Modifiers::CTRL, "CTRL"},
      {Modifiers::OPT, "OPT"},       {Modifiers::CMD_LEFT, "CMD_LEFT"},   {Modifiers::SHIFT_LEFT, "SHIFT_LEFT"},
      {Modifiers::CTRL_LEFT, "CTRL_LEFT"}, {Modifiers::OPT_LEFT, "OPT_LEFT"}, {Modifiers::FN, "FN"},
      {Modifiers::CMD_RIGHT, "CMD_RIGHT"}, {Modifiers::SHIFT_RIGHT, "SHIFT_RIGHT"},
      {Modifiers::CTRL_RIGHT, "CTRL_RIGHT"}, {Modifiers::OPT_RIGHT, "OPT_RIGHT"}};
  if (m.bits == 0) return "Modifiers(0x0)";
  uint32_t rest = m.bits;
  std::string names;
  for (const auto& [bits, name] : kNames) {
    // All bits of an entry must be present, so one side alone does not match the composite name.
    if ((rest & bits) == bits) {
      if (!names.empty()) names += " | ";
      names += name;
      // Taking the matched bits away keeps the two sides from being listed again after their
      // composite.
      rest &= ~bits;
    }
  }
  // Bits without a name are shown in hex, so no set bit goes missing from the text.
  if (rest) {
    if (!names.empty()) names += " | ";
    names += fmt::format("0x{:x}", rest);
  }
  return fmt::format("Modifiers({})", names);
}

// Modifiers come before the key, as in "CtrlLeft+A"; either may stand alone.
std::string hotkey_display(const Hotkey& h) {
  std::string mods = modifiers_display(h.modifiers);
  if (h.key && !mods.empty()) return fmt::format("{}+{}", mods, key_display(*h.key));
  if (h.key) return std::string(key_display(*h.key));
  if (!mods.empty()) return mods;
  return "(none)";
}

std::string hotkey_debug(const Hotkey& h) {
  // Doubled braces print as single ones: a bare A gives "Hotkey { modifiers: Modifiers(0x0), key:
  // Some(A) }".
  return fmt::format("Hotkey {{ modifiers: {}, key: {} }}", modifiers_debug(h.modifiers),
                     h.key ? fmt::format("Some({})", key_debug_name(*h.key)) : std::string("None"));
}

std::string hotkey_id_debug(HotkeyId id) { return fmt::format("HotkeyId({})", id.value); }

// Two kinds have a fixed text and ignore detail; the others put it into the message.
std::string HotkeyError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("IO error: {}", detail);
    case Kind::HotkeyNotFound: return fmt::format("Hotkey with id {} not found", detail);
    case Kind::AlreadyRegistered: return fmt::format("Hotkey already registered: {}", detail);
    case Kind::EmptyHotkey: return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case Kind::InvalidFormat: return fmt::format("Invalid hotkey format: {}", detail);
    case Kind::UnknownKey: return fmt::format("Unknown key: {}", detail);
    case Kind::MutexPoisoned: return "Internal error: Mutex poisoned";
  }
  return {};
}

// Splits at each '+', trims the parts and ignores case: " Ctrl + shift+A" sets the bits of "ctrl"
// and "shift" and the key A. Modifiers may come before or after the key and may repeat, but a
// second key is an error, even the same one again.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text) {
  const std::string decoded = lossy_utf8(text);
  // A view into decoded, which must therefore live until parsing ends.
  const std::string_view whole = trim_unicode_whitespace(decoded);
  if (whole.empty()) return tl::unexpected(HotkeyError::empty_hotkey());
  Hotkey hotkey;
  size_t start = 0;
  // The test is <= so that text ending in '+' gets one last round: in "A+" start becomes 2, the
  // size, the search finds no further '+', and the empty part ends the loop.
  while (start <= whole.size()) {
    const size_t plus = whole.find('+', start);
    const bool last = plus == std::string_view::npos;
    const size_t end = last ? whole.size() : plus;
    const std::string_view part = trim_unicode_whitespace(whole.substr(start, end - start));
    // Moved on before the checks below, so that the continue for an empty part cannot repeat the
    // same part.
    start = end + 1;
    // Empty parts are passed over, so "Ctrl++A" reads as "Ctrl+A".
    if (part.empty()) {
      if (last) break;
      continue;
    }
    // The original spelling is kept for error messages; only the lower-case copy is looked up.
    std::string as_written(part);
    std::string lower = utf8(icu::UnicodeString::fromUTF8(as_written).toLower());
    // Modifier names are tried first, so a word found in both maps would be a modifier. The bits
    // are joined, so "lctrl+rctrl" asks for both sides.
    if (auto m = modifier_names().find(lower); m != modifier_names().end()) {
      hotkey.modifiers.bits |= m->second;
    } else if (hotkey.key) {
      // This comes before the key lookup, so "A+foo" is reported as a second key and not as an
      // unknown one.
      return tl::unexpected(HotkeyError::invalid_format(
          fmt::format("Multiple keys specified: already have a key, found '{}'", as_written)));
    } else if (auto k = key_names().find(lower); k != key_names().end()) {
      hotkey.key = k->second;
    } else {
      return tl::unexpected(HotkeyError::unknown_key(as_written));
    }
    if (last) break;
  }
  // Text made of nothing but separators, such as "+", gets this far with nothing set. Modifiers
  // without a key are a valid hotkey.
  if (!hotkey.key && hotkey.modifiers.empty()) return tl::unexpected(HotkeyError::empty_hotkey());
  return hotkey;
}

// Compares each kind on its own. A kind the hotkey does not name must not be held at all, so a
// hotkey of left Ctrl fails while any Shift is down.
bool modifiers_match(Modifiers registered, Modifiers held) {
  static constexpr std::pair<uint32_t, uint32_t> kKinds[] = {{Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
                                                             {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
                                                             {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
                                                             {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT}};
  for (const auto& [l, r] : kKinds) {
    bool rl = registered.has(l), rr = registered.has(r);
    bool hl = held.has(l), hr = held.has(r);
    // Both sides registered means that either will do, so holding one of the two keys is enough.
    if (rl && rr) {
      if (!hl && !hr) return false;
    } else if (rl) {
      // Only the registered side is tested; holding the other side as well does not prevent the
      // match.
      if (!hl) return false;
    } else if (rr) {
      if (!hr) return false;
    } else if (hl || hr) {
      return false;
    }
  }
  // FN has no sides and must agree both ways: held when registered, and not held otherwise.
  return registered.has(Modifiers::FN) == held.has(Modifiers::FN);
}

// Dates a key event by subtracting its age from the arrival time, and falls back to the arrival
// time when the event has no time or an implausible one.
std::chrono::steady_clock::time_point key_event_moment(std::chrono::steady_clock::time_point arrived,
                                                       KeyEventTime time) {
  if (!time) return arrived;
  constexpr int32_t kAgeLimitMs = 10'000;
  // The server's clock may be a coarse one that reads a few milliseconds behind ours.
  constexpr int32_t kCoarseSlackMs = 50;
  // The age means something only if the server counts from the same start as steady_clock; a
  // different start usually gives an age outside the limits below.
  const auto arrived_ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrived.time_since_epoch()).count();
  // Both in 32-bit milliseconds, wrapping the way the server's time does.
  const auto age = static_cast<int32_t>(static_cast<uint32_t>(arrived_ms) - *time);
  // Ages from -50 to 10000 ms, both included, are accepted.
  if (age < -kCoarseSlackMs || age > kAgeLimitMs) return arrived;
  // A small negative age counts as 0, so the result is never later than the arrival: -20 gives
  // arrived itself, and 11 gives 11 ms before it.
  return arrived - std::chrono::milliseconds(std::max(age, 0));
}

}  // namespace quillora::platform
