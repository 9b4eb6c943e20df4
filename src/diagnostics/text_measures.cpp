/*
 * Measures UTF-8 text by code point, with one decoder behind all counts, cuts and splits, so they
 * agree on what a character is. Offsets are 32-bit, so a text must stay below 2 GiB.
 */
#include "diagnostics/text_measures.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillora::diagnostics {

namespace {

// Decodes one code point at `i`, advancing it; malformed bytes give U+FFFD.
UChar32 next_code_point(std::string_view text, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  // U+FFFD is neither white space nor a kept edge: a malformed byte extends a word when counting
  // but is trimmed from a word's ends.
  return c < 0 ? 0xFFFD : c;
}

bool is_white_space(UChar32 c) { return u_isUWhiteSpace(c); }

// Asked only about a word's ends, so the hyphen in "well-known" stays. The two apostrophes are
// kept but not unified, so "don't" spelled with each gives two different words.
bool is_kept_edge(UChar32 c) {
  if (c == 0x27 || c == 0x2019) return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

uint64_t whitespace_word_count(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    const bool space = is_white_space(next_code_point(text, i));
    // Counts a word at its first character, so repeated, leading or trailing spaces add nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

uint64_t char_count(std::string_view text) {
  uint64_t count = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    next_code_point(text, i);
    ++count;
  }
  return count;
}

std::string first_chars(std::string_view text, uint64_t max_chars) {
  int32_t i = 0;
  for (uint64_t n = 0; n < max_chars && i < static_cast<int32_t>(text.size()); ++n) next_code_point(text, i);
  // Copies the original bytes, malformed ones included; "héllo" cut to 2 characters gives 3 bytes.
  return std::string(text.substr(0, static_cast<size_t>(i)));
}

std::vector<std::string> trimmed_lowercase_words(std::string_view text) {
  std::vector<std::string> words;
  std::vector<UChar32> piece;
  auto flush = [&] {
    size_t begin = 0, end = piece.size();
    while (begin < end && !is_kept_edge(piece[begin])) ++begin;
    while (end > begin && !is_kept_edge(piece[end - 1])) --end;
    if (begin < end) {
      icu::UnicodeString word;
      for (size_t k = begin; k < end; ++k) word.append(piece[k]);
      // The root locale keeps results independent of the system language; Turkish rules would turn
      // "I" into a dotless i.
      word.toLower(icu::Locale::getRoot());
      std::string utf8;
      word.toUTF8String(utf8);
      if (!utf8.empty()) words.push_back(std::move(utf8));
    }
    piece.clear();
  };
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    const UChar32 c = next_code_point(text, i);
    if (is_white_space(c)) {
      flush();
    } else {
      piece.push_back(c);
    }
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return words;
}

}  // namespace quillora::diagnostics
