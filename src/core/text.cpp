/*
 * Trims, compares and repairs UTF-8 text without consulting the C locale. The whitespace trims are
 * thin layers: the Unicode one passes a predicate to a code point walker, the ASCII one passes a
 * byte set to trim_chars. Trims return views, so the caller's text must outlive the result,
 * whereas the lower-casing and repair functions build new strings.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillora {

std::string_view trim_code_points(std::string_view text, bool (*trimmed)(int32_t code_point)) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  // U8_NEXT moves `next` past one code point, and `start` follows only if that code point is
  // trimmed.
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!trimmed(c)) break;
    start = next;
  }
  int32_t end = length;
  // The backward walk is bounded by `start`, so text that is trimmed entirely ends as an empty
  // view instead of crossing over.
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (!trimmed(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // The c >= 0 test makes an ill-formed byte, reported as a negative value, stop the trim.
  return trim_code_points(text, [](int32_t c) { return c >= 0 && u_isUWhiteSpace(c) != 0; });
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars);
  // With nothing to keep, the result is an empty view at the end of `text`, still inside its
  // storage.
  if (first == std::string_view::npos) return text.substr(text.size());
  // For " ab " and a blank, first is 1 and last is 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view trim_end_chars(std::string_view text, std::string_view chars) {
  const size_t last = text.find_last_not_of(chars);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trim_ascii_whitespace(std::string_view text) { return trim_chars(text, kAsciiWhitespace); }

// The casts matter where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below the space and be trimmed.
std::string_view trim_ascii_controls_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  // The size test comes first, so a text shorter than the prefix is never compared.
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, code_point, error);
  if (!error) out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

}  // namespace quillora
