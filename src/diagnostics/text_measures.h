#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Word and character measures of dictated text, used where observability counts text
// without writing it. Invalid UTF-8 bytes count as one replacement character each.
namespace quillora::diagnostics {

// Maximal runs of characters that are not Unicode white space.
uint64_t whitespace_word_count(std::string_view text);

// Unicode scalar values.
uint64_t char_count(std::string_view text);

// The first `max_chars` Unicode scalar values of `text`.
std::string first_chars(std::string_view text, uint64_t max_chars);

// The text split at Unicode white space; from each piece the leading and trailing
// characters that are neither alphanumeric nor an apostrophe (U+0027, U+2019) are
// removed, the rest lower-cased with the Unicode rules; empty results dropped.
std::vector<std::string> trimmed_lowercase_words(std::string_view text);

}  // namespace quillora::diagnostics
