#pragma once

#include <optional>
#include <string_view>

// The messages and the character class that both halves of JsonTextReader use: the
// tokens and scalars (json_text_reader.cpp) and the structure (json_text_structure.cpp).
namespace quillora::json_text_syntax {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kExpectedValue = "expected value";

inline bool is_digit(std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; }

}  // namespace quillora::json_text_syntax
