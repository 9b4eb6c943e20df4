#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

// The vocabulary of the keyboard-hook shortcut backend: held modifier keys, main keys
// and mouse buttons, hotkeys made of them, their names and display forms, the hotkey
// text grammar of the stored bindings ("ctrl+shift+space") and the backend's errors.
// Pure: no state, no OS.
namespace quillora::platform {

// One bit per physical modifier key; the composites hold both keys of a kind. In a
// registered hotkey both bits of a kind mean "either key"; in a held state, both down.
// When a key event happened by the X server's clock, in milliseconds (the clock wraps
// every 49.7 days); none where the backend does not tell.
using KeyEventTime = std::optional<uint32_t>;

// The moment on the steady clock that a key event names, given when it `arrived`. A local
// X server keeps its time on the system's monotonic clock (the steady clock's own), in
// milliseconds: an event time a little before the arrival in that clock says how long
// the event waited for us (a busy main loop delivers late). A time that is not (a server
// elsewhere, a clock of its own, more than 10 s) or none gives the arrival itself.
std::chrono::steady_clock::time_point key_event_moment(std::chrono::steady_clock::time_point arrived,
                                                       KeyEventTime time);

struct Modifiers {
  uint32_t bits = 0;

  static constexpr uint32_t CMD_LEFT = 0x001;
  static constexpr uint32_t SHIFT_LEFT = 0x002;
  static constexpr uint32_t CTRL_LEFT = 0x004;
  static constexpr uint32_t OPT_LEFT = 0x008;
  static constexpr uint32_t FN = 0x010;
  static constexpr uint32_t CMD_RIGHT = 0x020;
  static constexpr uint32_t SHIFT_RIGHT = 0x040;
  static constexpr uint32_t CTRL_RIGHT = 0x080;
  static constexpr uint32_t OPT_RIGHT = 0x100;
  static constexpr uint32_t CMD = CMD_LEFT | CMD_RIGHT;
  static constexpr uint32_t SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
  static constexpr uint32_t CTRL = CTRL_LEFT | CTRL_RIGHT;
  static constexpr uint32_t OPT = OPT_LEFT | OPT_RIGHT;

  constexpr Modifiers() = default;
  constexpr explicit Modifiers(uint32_t b) : bits(b) {}
  constexpr bool empty() const { return bits == 0; }
  constexpr bool has(uint32_t b) const { return (bits & b) != 0; }
  constexpr Modifiers operator|(Modifiers o) const { return Modifiers(bits | o.bits); }
  bool operator==(const Modifiers&) const = default;
};

// The 113 main keys, in declaration order (ordinals are part of the model).
enum class Key : uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  Space, Return, Tab, Escape, Delete, ForwardDelete, Home, End, PageUp, PageDown,
  LeftArrow, RightArrow, UpArrow, DownArrow, Minus, Equal, LeftBracket, RightBracket, Backslash,
  Semicolon, Quote, Comma, Period, Slash, Grave, Section, JisYen, JisUnderscore, JisEisu, JisKana,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma, CapsLock, ScrollLock, NumLock,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};
inline constexpr size_t kKeyCount = 113;

bool is_mouse_button(Key key);

// "A", "0", "F5", "Space", "Left", "-", "Keypad7", "MouseLeft", ...
std::string_view key_display(Key key);
// The enumerator's name: "LeftArrow", "Num5", "JisKana".
std::string_view key_debug_name(Key key);

// Kinds in the order Ctrl, Opt, Shift, Cmd, then "Fn"; "Ctrl" for both keys of a kind,
// "CtrlLeft"/"CtrlRight" for one; joined with "+"; empty for no modifier.
std::string modifiers_display(Modifiers modifiers);
// "Modifiers(CTRL_LEFT | SHIFT_LEFT)", unnamed bits as "0x..", "Modifiers(0x0)" when empty.
std::string modifiers_debug(Modifiers modifiers);

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;
  bool operator==(const Hotkey&) const = default;
};
struct HotkeyHash {
  size_t operator()(const Hotkey& h) const {
    return std::hash<uint32_t>()(h.modifiers.bits * 131u + (h.key ? static_cast<uint32_t>(*h.key) + 1u : 0u));
  }
};

// "Ctrl+Shift+Space", "CtrlLeft+A", "Cmd", "F13"; "(none)" for an empty hotkey.
std::string hotkey_display(const Hotkey& hotkey);
// "Hotkey { modifiers: Modifiers(CTRL), key: Some(Space) }"
std::string hotkey_debug(const Hotkey& hotkey);

struct HotkeyId {
  uint32_t value = 0;
  bool operator==(const HotkeyId&) const = default;
  auto operator<=>(const HotkeyId&) const = default;
};
struct HotkeyIdHash {
  size_t operator()(HotkeyId id) const { return std::hash<uint32_t>()(id.value); }
};
// "HotkeyId(3)"
std::string hotkey_id_debug(HotkeyId id);

struct HotkeyError {
  enum class Kind { Io, HotkeyNotFound, AlreadyRegistered, EmptyHotkey, InvalidFormat, UnknownKey, MutexPoisoned };
  Kind kind;
  std::string detail;  // the carried text (the id's debug form for HotkeyNotFound)

  static HotkeyError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static HotkeyError not_found(HotkeyId id) { return {Kind::HotkeyNotFound, hotkey_id_debug(id)}; }
  static HotkeyError already_registered(std::string text) { return {Kind::AlreadyRegistered, std::move(text)}; }
  static HotkeyError empty_hotkey() { return {Kind::EmptyHotkey, {}}; }
  static HotkeyError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
  static HotkeyError unknown_key(std::string text) { return {Kind::UnknownKey, std::move(text)}; }
  static HotkeyError mutex_poisoned() { return {Kind::MutexPoisoned, {}}; }

  // The display form: "Unknown key: Foo", "Hotkey with id HotkeyId(3) not found", ...
  std::string message() const;
};

template <typename T>
using HotkeyResult = tl::expected<T, HotkeyError>;

// Parses a hotkey text: parts split at "+", trimmed, empty parts skipped, modifier names
// first, at most one key. Errors: EmptyHotkey, InvalidFormat, UnknownKey.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text);

// Whether a hotkey registered with `registered` fires (or stays active) while `held`
// is held: per kind, both bits = either key, one bit = that key (the other may be held
// too), none = neither held; FN must be equal.
bool modifiers_match(Modifiers registered, Modifiers held);

}  // namespace quillora::platform
