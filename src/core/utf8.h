#pragma once

#include <string>
#include <string_view>

namespace quillora {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Full Unicode upper-casing (root locale), so "ß" becomes "SS". Invalid UTF-8 sequences
// become U+FFFD.
std::string to_upper(std::string_view text);

// The first `max_chars` characters of `text` (all of it when shorter), never cutting a
// UTF-8 sequence apart.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

}  // namespace quillora
