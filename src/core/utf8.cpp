/*
 * Validates, upper-cases, shortens and decodes UTF-8 with ICU. Functions that cut text do so on
 * character boundaries, and the decoding ones put U+FFFD in place of ill-formed input.
 */
#include "core/utf8.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quillora {

bool is_valid_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A null destination of size 0 makes ICU only measure the UTF-16 length. Well-formed text that
  // is not empty therefore ends in a buffer overflow status, which counts as success below; an
  // ill-formed sequence gives a different error.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

std::string to_upper(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  unicode.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    // Only bytes that are not continuation bytes are counted. For "aßb" and 2, the third such byte
    // is at index 3, so the first three bytes, "aß", are returned.
    if (!continuation && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

std::string quote_outside_text(std::string_view text, size_t max_bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // The 3 spare bytes are for the closing "…", which is not counted against max_bytes.
  out.reserve(std::min(text.size(), max_bytes) + 3);
  // U8_NEXT takes an int32_t length: nothing past the cap and one more character is read.
  const std::string_view head = text.substr(0, std::min<size_t>(text.size(), max_bytes + 4));
  const auto* s = reinterpret_cast<const uint8_t*>(head.data());
  const auto length = static_cast<int32_t>(head.size());
  int32_t i = 0;
  bool cut = false;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const std::string_view piece = c < 0 ? kReplacement : head.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    // A replacement counts as 3 bytes even when it stands for a single bad one. With a cap of 4,
    // "abcß" would need 5 bytes, so the result is "abc…".
    if (out.size() + piece.size() > max_bytes) {
      cut = true;
      break;
    }
    out.append(piece);
  }
  // A sequence cut short by the look-ahead window is the cut, not a bad byte.
  if (!cut && head.size() < text.size()) cut = true;
  if (cut) out += "\xE2\x80\xA6";
  return out;
}

std::vector<Utf8CodePoint> utf8_code_points(std::string_view text) {
  std::vector<Utf8CodePoint> out;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    // The range covers the source bytes, not the replacement: a lone 0xFF gives U+FFFD with a
    // range of one byte.
    out.push_back({static_cast<char32_t>(c), static_cast<size_t>(begin), static_cast<size_t>(i)});
  }
  return out;
}

}  // namespace quillora
