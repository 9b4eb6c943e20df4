/*
 * Turns shortcut text into a hotkey fit for a global shortcut, and a hotkey back into text.
 * Parsing leaves the grammar to platform::parse_hotkey, then refuses what the facility cannot
 * take. Rendering writes the modifiers in a fixed order, whatever order they were typed in.
 */
#include "framework/global_shortcuts.h"

#include <unicode/unistr.h>

namespace quillora::framework {

using platform::Modifiers;

Result<platform::Hotkey> parse_global_shortcut(std::string_view text) {
  auto parsed = platform::parse_hotkey(text);
  if (!parsed) return fail(parsed.error().message());
  const platform::Hotkey& h = *parsed;
  if (h.modifiers.has(Modifiers::FN)) return fail(std::string(kFnNotSupported));
  for (uint32_t kind : {Modifiers::CTRL, Modifiers::OPT, Modifiers::SHIFT, Modifiers::CMD}) {
    uint32_t bits = h.modifiers.bits & kind;
    // Each kind is a mask of its left and right bits: none set means absent, all set means either
    // side, and one side alone is refused.
    if (bits != 0 && bits != kind)
      return fail("Left- or right-only modifiers are not supported by global shortcuts");
  }
  if (!h.key) return fail(std::string(kMainKeyRequired));
  if (platform::is_mouse_button(*h.key)) return fail("Mouse buttons are not supported by global shortcuts");
  return h;
}

std::string render_global_shortcut(const platform::Hotkey& shortcut) {
  std::string out;
  auto part = [&](std::string_view p) {
    if (!out.empty()) out += '+';
    out += p;
  };
  if (shortcut.modifiers.has(Modifiers::CTRL)) part("ctrl");
  if (shortcut.modifiers.has(Modifiers::OPT)) part("alt");
  if (shortcut.modifiers.has(Modifiers::SHIFT)) part("shift");
  if (shortcut.modifiers.has(Modifiers::CMD)) part("super");
  if (shortcut.key) {
    std::string key;
    auto display = platform::key_display(*shortcut.key);
    // A byte-wise tolower would miss letters outside ASCII.
    icu::UnicodeString::fromUTF8(icu::StringPiece(display.data(), static_cast<int32_t>(display.size())))
        .toLower()
        .toUTF8String(key);
    part(key);
  }
  return out;
}

}  // namespace quillora::framework
