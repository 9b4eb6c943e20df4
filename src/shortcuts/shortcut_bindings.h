#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/records.h"

namespace quillora::shortcuts {

// Tried in order when the primary transcription shortcut cannot be registered at start.
inline constexpr std::array<std::string_view, 3> kTranscribeFallbacks = {"ctrl+shift+space", "alt+space",
                                                                         "ctrl+alt+space"};

// One "action_<k>" binding per post-processing action keyed 1 to 9, the first action
// of a key winning, in the actions' order.
std::vector<settings::ShortcutBinding> build_action_bindings(const std::vector<settings::PostProcessAction>& actions);

// The framework backend's rules for a shortcut text: not empty, no Fn, a main key.
Status validate_framework_shortcut(std::string_view text);

// The check the binding commands run before storing a shortcut for a backend.
Status validate_shortcut_for_backend(std::string_view text, bool native);
// The same, and the text parses with the parser of the backend that will register it.
Status check_shortcut_for_backend(std::string_view text, bool native);

}  // namespace quillora::shortcuts
