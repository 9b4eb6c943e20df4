#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Prompts that earlier releases shipped for the built-in post-processing actions (keys
// 1 to 5). A stored action that still carries one of them, unedited, gets the current
// built-in prompt on the next read.
namespace quillora::settings {

// The earlier English prompt of the action with this key; none for key 1 (its English
// prompt never changed) and for keys outside 1 to 5.
std::optional<std::string_view> replaced_english_action_prompt(uint8_t key);
// The earlier French prompt of the action with this key; none outside 1 to 5.
std::optional<std::string_view> replaced_french_action_prompt(uint8_t key);

}  // namespace quillora::settings
