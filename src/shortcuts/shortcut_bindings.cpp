/*
 * Turns post-processing actions into bindings and judges shortcut texts before a backend gets
 * them. The checks build on each other: check_shortcut_for_backend runs
 * validate_shortcut_for_backend, which passes framework texts to validate_framework_shortcut, and
 * then adds the framework's parser. A refusal comes back as a failed Status carrying the reason.
 */
#include "shortcuts/shortcut_bindings.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "framework/global_shortcuts.h"
#include "platform/keyboard_hook.h"

namespace quillora::shortcuts {

std::vector<settings::ShortcutBinding> build_action_bindings(const std::vector<settings::PostProcessAction>& actions) {
  std::vector<settings::ShortcutBinding> out;
  std::set<int> used;
  for (const auto& action : actions) {
    // The range test comes first, so a key outside 1 to 9 is never recorded as used. Keys 3, 0, 3
    // give a single binding, action_3 on ctrl+3.
    if (action.key < 1 || action.key > 9 || !used.insert(action.key).second) continue;
    std::string shortcut = fmt::format("ctrl+{}", action.key);
    out.push_back({fmt::format("action_{}", action.key), action.name, fmt::format("Action {}", action.key), shortcut,
                   shortcut});
  }
  return out;
}

Status validate_framework_shortcut(std::string_view text) {
  static const std::set<std::string> kModifierWords = {"alt",  "cmd",    "win",     "ctrl",    "meta",   "shift",
                                                       "super", "option", "control", "command", "windows"};
  if (trim_ascii_whitespace(text).empty()) return fail("Shortcut cannot be empty");
  std::vector<std::string> pieces;
  size_t start = 0;
  // The last piece has no '+' after it, so the loop ends only once that piece is stored: "Ctrl +
  // A" gives "ctrl" and "a".
  for (;;) {
    size_t plus = text.find('+', start);
    const size_t end = plus == std::string_view::npos ? text.size() : plus;
    pieces.push_back(ascii_lower(trim_ascii_whitespace(text.substr(start, end - start))));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (const auto& p : pieces)
    if (p == "fn" || p == "function") return fail(std::string(framework::kFnNotSupported));
  // "ctrl+shift" is refused here, while "ctrl+shift+a" passes because "a" is not a modifier word.
  if (std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return kModifierWords.count(p) > 0; }))
    return fail(std::string(framework::kMainKeyRequired));
  return ok();
}

Status validate_shortcut_for_backend(std::string_view text, bool native) {
  if (!native) return validate_framework_shortcut(text);
  if (trim_ascii_whitespace(text).empty()) return fail("Shortcut cannot be empty");
  if (auto parsed = platform::parse_hotkey(text); !parsed)
    return fail(fmt::format("Invalid shortcut for native keyboard backend: {}", parsed.error().message()));
  return ok();
}

Status check_shortcut_for_backend(std::string_view text, bool native) {
  if (auto valid = validate_shortcut_for_backend(text, native); !valid) return valid;
  // A native text was already parsed by the validation above; only a framework text still has its
  // parser to face.
  if (native) return ok();
  if (auto parsed = framework::parse_global_shortcut(text); !parsed)
    return fail(fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error().message));
  return ok();
}

}  // namespace quillora::shortcuts
