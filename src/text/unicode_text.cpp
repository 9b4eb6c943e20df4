#include "text/unicode_text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace quillora::text {

namespace {
const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}
}  // namespace

UChar32 next_char(std::string_view text, size_t& pos) {
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT_OR_FFFD(bytes(text), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c;
}

UChar32 prev_char(std::string_view text, size_t& pos) {
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_PREV_OR_FFFD(bytes(text), 0, i, c);
  pos = static_cast<size_t>(i);
  return c;
}

bool is_white_space(UChar32 c) { return u_isUWhiteSpace(c); }
bool is_uppercase(UChar32 c) { return u_isUUppercase(c); }
bool is_alphanumeric(UChar32 c) { return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t prev = end;
    if (!is_white_space(prev_char(text, prev))) break;
    end = prev;
  }
  return text.substr(0, end);
}

namespace {
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}
}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);  // the same mapping, without the round trip
  return utf8(unicode(text).toLower(icu::Locale::getRoot()));
}

std::string first_of_upper(UChar32 c) {
  std::string upper;
  append_char(upper, c);
  upper = to_upper(upper);
  size_t end = 0;
  if (!upper.empty()) next_char(upper, end);
  return upper.substr(0, end);
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  size_t end = 0;
  const UChar32 c = next_char(text, end);
  if (c == 0xFFFD) return std::string(text);  // nothing to raise (also an ill-formed byte, kept as it is)
  std::string first;
  append_char(first, c);
  std::string out = to_upper(first);
  out.append(text.substr(end));
  return out;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

std::vector<UChar32> chars_of(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

void append_char(std::string& out, UChar32 c) {
  const size_t before = out.size();
  append_utf8(out, static_cast<char32_t>(c));
  if (out.size() == before) out += "\xEF\xBF\xBD";  // not a scalar value
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_white_space(next_char(text, pos))) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

namespace {
// Row by row; stops once every cell of a row is past `limit`, since no later row can
// come back under it.
template <typename Sequence>
size_t levenshtein(const Sequence& x, const Sequence& y, size_t limit) {
  thread_local std::vector<size_t> row;
  row.resize(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    size_t row_min = row[0];
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
      row_min = std::min(row_min, row[j]);
    }
    if (row_min > limit) return limit + 1;
  }
  return row[y.size()];
}
}  // namespace

size_t edit_distance(std::string_view a, std::string_view b, size_t limit) {
  if (is_ascii(a) && is_ascii(b)) return levenshtein(a, b, limit);  // one byte per character
  return levenshtein(chars_of(a), chars_of(b), limit);
}

}  // namespace quillora::text
