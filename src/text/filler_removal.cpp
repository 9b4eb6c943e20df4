#include "text/filler_removal.h"

#include <array>

#include <unicode/regex.h>

#include "text/regex.h"
#include "text/text_normalization.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr int kMaxIterations = 5;

// In the order tried, each with its trailing space; compared without regard to ASCII case,
// so "I mean " and "i mean " are one marker.
constexpr std::array<std::string_view, 6> kCorrectionMarkers = {"je veux dire ", "veux dire ", "I mean ",
                                                                 "i mean ",      "wait ",      "enfin "};
constexpr std::array<std::string_view, 6> kLeadingDiscourseWords = {"actually ", "basically ", "voilà ",
                                                                     "voila ",    "genre ",     "ouais "};

const icu::RegexPattern& filler_words() {
  static const SharedPattern pattern = compile_regex(R"((?i)\b(euh|heu|um|uh|erm|ben|bah|hein|nan)\b)");
  return *pattern;
}

// Whether the filler pattern can match at all: its words are ASCII, and no other
// character folds to their letters, so a text without any of them as an ASCII
// case-insensitive substring has none.
bool may_hold_filler(std::string_view text) {
  static constexpr std::string_view kFillers[] = {"euh", "heu", "um", "uh", "erm", "ben", "bah", "hein", "nan"};
  const std::string lowered = ascii_lower(text);
  for (std::string_view filler : kFillers)
    if (lowered.find(filler) != std::string::npos) return true;
  return false;
}

// Step a: one copy of a doubled first word goes; a text of exactly two words stays.
std::string drop_doubled_first_word(const std::string& text) {
  const std::string_view rest = trim_start(text);
  size_t pos = 0;
  size_t first_end = std::string_view::npos;
  size_t second_begin = 0;
  while (pos < rest.size()) {
    const size_t at = pos;
    if (is_white_space(next_char(rest, pos))) {
      first_end = at;
      second_begin = pos;
      break;
    }
  }
  if (first_end == std::string_view::npos) return text;
  pos = second_begin;
  size_t second_end = std::string_view::npos;
  while (pos < rest.size()) {
    const size_t at = pos;
    if (is_white_space(next_char(rest, pos))) {
      second_end = at;
      break;
    }
  }
  if (second_end == std::string_view::npos) return text;
  const std::string_view first = rest.substr(0, first_end);
  const std::string_view second = rest.substr(second_begin, second_end - second_begin);
  if (!ascii_iequal(first, second)) return text;
  return std::string(rest.substr(second_begin));
}

bool is_clause_break(UChar32 c) {
  switch (c) {
    case ',': case ';': case '-': case 0x2013: case 0x2014:  // comma, semicolon, dashes
    case '.': case '!': case '?': case 0x2026:               // sentence ends
      return true;
    default:
      return false;
  }
}

// Where the words after a self-correction start (the text past the marker and a comma
// right after it), or npos when `at` holds no marker that counts.
size_t correction_end(std::string_view text, size_t at, std::string_view marker) {
  const std::string_view words = marker.substr(0, marker.size() - 1);  // without its space
  // Whole words: no letter or digit right before.
  size_t before = at;
  if (before > 0 && is_alphanumeric(prev_char(text, before))) return std::string_view::npos;
  size_t after = at + words.size();
  if (after >= text.size()) return std::string_view::npos;
  size_t next = after;
  const UChar32 following = next_char(text, next);
  const bool comma_after = following == ',';
  if (!comma_after && !is_white_space(following)) return std::string_view::npos;
  if (!comma_after) {
    // A clause break before it, blanks allowed in between; the start of the text is none.
    size_t back = at;
    UChar32 c = 0;
    while (back > 0) {
      c = prev_char(text, back);
      if (!is_white_space(c)) break;
    }
    if (back == 0 && (at == 0 || is_white_space(c))) return std::string_view::npos;
    if (!is_clause_break(c)) return std::string_view::npos;
  }
  return next;
}

// Step c: the text after the first self-correction that counts, or none.
bool cut_at_correction(std::string& text) {
  for (std::string_view marker : kCorrectionMarkers) {
    const std::string_view words = marker.substr(0, marker.size() - 1);
    for (size_t at = 0; at + words.size() <= text.size(); ++at) {
      if (!ascii_iequal(std::string_view(text).substr(at, words.size()), words)) continue;
      const size_t end = correction_end(text, at, marker);
      if (end == std::string_view::npos) continue;
      const std::string_view remainder = trim_start(std::string_view(text).substr(end));
      if (remainder.empty()) continue;
      text = std::string(remainder);
      return true;
    }
  }
  return false;
}

// Step e: at most one leading discourse word, compared lower-cased.
void drop_leading_discourse_word(std::string& text) {
  for (std::string_view word : kLeadingDiscourseWords) {
    const size_t chars = char_count(word);
    size_t end = 0;
    for (size_t i = 0; i < chars && end < text.size(); ++i) next_char(text, end);
    if (to_lower(std::string_view(text).substr(0, end)) == word) {
      text.erase(0, end);
      return;
    }
  }
}

}  // namespace

std::string remove_fillers(std::string_view input) {
  if (trim(input).empty()) return std::string(input);
  size_t first = 0;
  const bool capitalised = is_uppercase(next_char(input, first));

  std::string current(input);
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    const std::string start = current;
    std::string text = collapse_spaces(drop_doubled_first_word(current));
    if (cut_at_correction(text)) text = collapse_spaces(text);
    if (may_hold_filler(text))
      text = collapse_spaces(replace_all_regex(filler_words(), text, [](const Match&) { return std::string(); }));
    drop_leading_discourse_word(text);
    text = collapse_spaces(text);
    current = std::move(text);
    if (current == start) break;
  }
  if (capitalised && !current.empty()) return capitalize_first(current);
  return current;
}

}  // namespace quillora::text
