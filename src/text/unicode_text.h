#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

#include "core/text.h"
#include "core/utf8.h"

// Character-level helpers the text passes share. Text is UTF-8; a byte that does not
// start a well-formed sequence reads as one U+FFFD character, so every helper accepts
// any bytes. Case mappings are ICU's full mappings in the root locale.
namespace quillora::text {

// The character at `pos` (U+FFFD for an ill-formed sequence); `pos` moves past it.
UChar32 next_char(std::string_view text, size_t& pos);
// The character that ends at `pos`; `pos` moves to its start.
UChar32 prev_char(std::string_view text, size_t& pos);

bool is_white_space(UChar32 c);  // White_Space property
bool is_uppercase(UChar32 c);    // Uppercase property
// Letters and numbers: the Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(UChar32 c);

// White_Space at one end; at both ends, trim_unicode_whitespace (core/text.h).
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing. to_upper: core/utf8.h; ascii_lower and ascii_iequal:
// core/text.h.
std::string to_lower(std::string_view text);

// The first character replaced by its full upper-case mapping ("ß" → "SS").
std::string capitalize_first(std::string_view text);
// The first character of the full upper-case mapping of `c`, as UTF-8.
std::string first_of_upper(UChar32 c);

// Unicode scalar values (an ill-formed byte counts as one).
size_t char_count(std::string_view text);
std::vector<UChar32> chars_of(std::string_view text);
void append_char(std::string& out, UChar32 c);

// Pieces of the text between runs of Unicode white space, empty ones skipped.
std::vector<std::string_view> split_white_space(std::string_view text);

// Levenshtein distance counted in characters; a distance above `limit` may come back as
// limit + 1.
size_t edit_distance(std::string_view a, std::string_view b, size_t limit = SIZE_MAX);

}  // namespace quillora::text
