/*
 * Trims Unicode whitespace from both ends of UTF-8 text using ICU, returning a view into the
 * caller's buffer.
 */
#include "settings/unicode_trim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillora::settings {

std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // ICU reports a malformed sequence as a negative code point; trimming stops there and leaves
    // those bytes in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace quillora::settings
