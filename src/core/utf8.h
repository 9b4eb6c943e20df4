#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Full Unicode upper-casing (root locale), so "ß" becomes "SS". Invalid UTF-8 sequences
// become U+FFFD.
std::string to_upper(std::string_view text);

// The first `max_chars` characters of `text` (all of it when shorter), never cutting a
// UTF-8 sequence apart.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

// Text from outside (a reply body, a file) as an error message or a log line may quote
// it: at most `max_bytes` of its first bytes, cut between characters, each byte that is
// not part of well-formed UTF-8 as U+FFFD, and "…" after it when it was cut. Reads no
// further into `text` than it keeps, so a huge body costs no more than a short one.
inline constexpr size_t kMaxQuotedBytes = 2048;
std::string quote_outside_text(std::string_view text, size_t max_bytes = kMaxQuotedBytes);

// One character of a UTF-8 text and the bytes it takes there.
struct Utf8CodePoint {
  char32_t cp;
  size_t begin, end;
};
// The characters of `text` in order; an invalid sequence reads as U+FFFD.
std::vector<Utf8CodePoint> utf8_code_points(std::string_view text);

}  // namespace quillora
