#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The program's one set of byte-level text helpers. Which trim for which text:
//   trim_unicode_whitespace        text people wrote or a program produced (dictation,
//                                  prompts, names typed in a page): every White_Space
//                                  character, U+00A0 and U+3000 included
//   trim_ascii_whitespace          ids, file contents and values we compare with our own
//                                  ASCII texts: " \t\n\r\f\v", what C's isspace calls space
//   trim_ascii_controls_and_space  every byte up to and including the space (0x00-0x20)
//   trim_chars, trim_end_chars     a format with blanks of its own (a line of a
//                                  configuration file, a list separated by ", ")
// Every trim returns a view into its argument.
namespace quillora {

// `text` without leading and trailing characters of the Unicode White_Space property.
// Text that is not valid UTF-8 is trimmed as far as its valid ends allow.
std::string_view trim_unicode_whitespace(std::string_view text);
// `text` without the leading and trailing code points for which `trimmed` is true; it is
// given -1 for each byte that does not belong to a well-formed UTF-8 sequence.
std::string_view trim_code_points(std::string_view text, bool (*trimmed)(int32_t code_point));

inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\f\v";
std::string_view trim_ascii_whitespace(std::string_view text);
std::string_view trim_ascii_controls_and_space(std::string_view text);
// `text` without the bytes of `chars` at both ends, or at its end only.
std::string_view trim_chars(std::string_view text, std::string_view chars);
std::string_view trim_end_chars(std::string_view text, std::string_view chars);

// A..Z to a..z, every other byte unchanged (whatever the C locale says).
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Equal, or starting with `prefix`, once the ASCII letters of both are lower-cased.
bool ascii_iequal(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// `bytes` as well-formed UTF-8: each ill-formed sequence (a stray byte, or the longest
// start of a sequence that does not go on as one) becomes one U+FFFD, the rest is kept.
std::string lossy_utf8(std::string_view bytes);
// Appends `code_point` to `out` as UTF-8; a value that is no Unicode scalar value (a
// surrogate, or beyond U+10FFFF) appends nothing.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quillora
