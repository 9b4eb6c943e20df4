/*
 * Joins the texts of neighbouring chunks whose seam may hold the same words twice.
 * stitch_chunk_texts looks for the longest run of words that both ends the left text and begins
 * the right one, and returns what is left to add. append_stitch then writes that result onto the
 * joined text, and append_piece does the same for a piece without an overlap.
 */
#include "transcription/chunk_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "transcription/word_measures.h"

namespace quillora::transcription {

namespace {

// A single repeated word from this list is no proof of overlap: "close the" followed by "The door"
// may be chance. The entries are in the form stitch_normalize gives.
constexpr std::array<std::string_view, 18> kLoneWords{"the", "les", "une", "des", "los", "las", "del", "an", "le",
                                                      "la",  "un",  "du",  "de",  "el",  "lo",  "al",  "a",  "d"};

// Lower-cased, then leading and trailing characters that are not letters or digits removed.
std::string stitch_normalize(std::string_view word) {
  // The root locale keeps the result independent of the system's language. "«Bonjour," becomes
  // "bonjour", marks inside a word stay, and a word of marks alone becomes empty.
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return std::string(trim_code_points(lowered, [](int32_t c) { return c < 0 || u_isalnum(c) == 0; }));
}

// The characters after a word's last letter or digit (all of it when it has none).
std::string_view trailing_marks(std::string_view word) {
  const auto* s = reinterpret_cast<const uint8_t*>(word.data());
  int32_t end = static_cast<int32_t>(word.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    // Steps back one whole character, so a multi-byte mark is not cut; `c` is negative for
    // ill-formed bytes, which count as marks.
    U8_PREV(s, 0, prev, c);
    if (c >= 0 && u_isalnum(c)) break;
    end = prev;
  }
  return word.substr(static_cast<size_t>(end));
}

}  // namespace

ChunkStitch stitch_chunk_texts(std::string_view left, std::string_view right, size_t k) {
  const auto left_words = whitespace_words(left);
  const auto right_words = whitespace_words(right);
  ChunkStitch unchanged{{}, std::string(right), 0};
  if (left_words.empty() || right_words.empty()) return unchanged;
  // With k at 0 the search below does not run and the right text comes back whole.
  const size_t longest = std::min({k, left_words.size(), right_words.size()});
  std::vector<std::string> l_norm;
  std::vector<std::string> r_norm;
  for (size_t i = left_words.size() - longest; i < left_words.size(); ++i)
    l_norm.push_back(stitch_normalize(left_words[i]));
  for (size_t i = 0; i < longest; ++i) r_norm.push_back(stitch_normalize(right_words[i]));

  size_t run = 0;
  // Tries the longest run first. With "we saw the big house" and "the big house, which", four
  // words fail on "saw" against "the", then three match: `removed` is 3, `carried` is "," and
  // `rest` is "which".
  for (size_t n = longest; n >= 1 && run == 0; --n) {
    bool equal = true;
    for (size_t i = 0; i < n && equal; ++i) {
      const std::string& l = l_norm[longest - n + i];
      // Words that normalize to nothing never match, so two dashes cannot pass for an overlap.
      equal = !l.empty() && l == r_norm[i];
    }
    if (!equal) continue;
    if (n == 1 && std::find(kLoneWords.begin(), kLoneWords.end(), l_norm[longest - 1]) != kLoneWords.end()) continue;
    run = n;
  }
  if (run == 0) return unchanged;
  ChunkStitch out;
  out.removed = run;
  out.carried = std::string(trailing_marks(right_words[run - 1]));
  for (size_t i = run; i < right_words.size(); ++i) {
    if (!out.rest.empty()) out.rest += ' ';
    out.rest += right_words[i];
  }
  return out;
}

bool ends_with_sentence_mark(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  while (end > 0) {
    UChar32 last;
    U8_PREV(s, 0, end, last);
    if (last >= 0 && u_isUWhiteSpace(last)) continue;
    // Decided by the last character that is not white space; a full stop gives false.
    return last == '!' || last == '?' || last == 0x2026;
  }
  return false;
}

void append_stitch(std::string& joined, const ChunkStitch& stitch, RaiseFirst raise) {
  if (!stitch.carried.empty() && !joined.empty()) {
    const auto* s = reinterpret_cast<const uint8_t*>(joined.data());
    int32_t end = static_cast<int32_t>(joined.size());
    UChar32 last;
    U8_PREV(s, 0, end, last);
    // The marks are added only straight after a letter or digit, so a text that already ends in
    // "house," does not get a second comma.
    if (last >= 0 && u_isalnum(last)) joined += stitch.carried;
  }
  if (stitch.rest.empty()) return;
  // Checked after the carried marks are in, so a "?" brought over from the overlap counts. `raise`
  // may be empty, and then the rest is added as it is.
  const bool raised = raise && ends_with_sentence_mark(joined);
  joined += ' ';
  joined += raised ? raise(stitch.rest) : stitch.rest;
}

void append_piece(std::string& joined, std::string_view piece, RaiseFirst raise) {
  // The first piece is taken unchanged; append_stitch would put a space before it.
  if (joined.empty()) {
    joined = piece;
    return;
  }
  append_stitch(joined, {{}, std::string(piece), 0}, raise);
}

}  // namespace quillora::transcription
