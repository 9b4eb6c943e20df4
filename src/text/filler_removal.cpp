#include "text/filler_removal.h"

#include <array>
#include <span>

#include <unicode/regex.h>

#include "platform/text_language.h"
#include "text/protected_tokens.h"
#include "text/regex.h"
#include "text/text_normalization.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr int kMaxIterations = 5;

// In the order tried; compared without regard to ASCII case.
constexpr std::array<std::string_view, 3> kCorrectionMarkers = {"je veux dire", "veux dire", "I mean"};
constexpr std::array<std::string_view, 6> kLeadingDiscourseWords = {"actually ", "basically ", "voilà ",
                                                                     "voila ",    "genre ",     "ouais "};

const icu::RegexPattern& english_fillers() {
  static const SharedPattern pattern = compile_regex(R"((?i)\b(um|uh|erm)\b)");
  return *pattern;
}
const icu::RegexPattern& french_and_english_fillers() {
  static const SharedPattern pattern = compile_regex(R"((?i)\b(euh|heu|um|uh|erm|ben|bah|hein|nan)\b)");
  return *pattern;
}

// Whether the filler pattern can match at all: its words are ASCII, and no other
// character folds to their letters, so a text without any of them as an ASCII
// case-insensitive substring has none.
bool may_hold_filler(std::string_view text, bool french) {
  static constexpr std::string_view kFillers[] = {"um", "uh", "erm", "euh", "heu", "ben", "bah", "hein", "nan"};
  const std::string lowered = ascii_lower(text);
  for (std::string_view filler : std::span(kFillers).first(french ? std::size(kFillers) : 3))
    if (lowered.find(filler) != std::string::npos) return true;
  return false;
}

bool is_sentence_end(UChar32 c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

// Where the sentence holding byte `at` starts: past the last line break, or the last
// sentence end followed by white space, before it (white space after it skipped).
size_t sentence_start(std::string_view text, size_t at) {
  size_t pos = at;
  size_t start = 0;
  bool blank_after = false;  // white space between the character looked at and `at`'s side
  while (pos > 0) {
    const size_t after = pos;
    const UChar32 c = prev_char(text, pos);
    if (c == '\n' || c == '\r' || (blank_after && is_sentence_end(c))) {
      start = after;
      break;
    }
    blank_after = is_white_space(c);
  }
  while (start < at) {
    size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  return start;
}

// Whether the word at `at` opens its sentence.
bool opens_sentence(std::string_view text, size_t at) { return sentence_start(text, at) == at; }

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
      return true;
    default:
      return false;
  }
}

// Where the words after a self-correction start (past the marker and a comma right
// after it), or npos when `at` holds no marker that counts.
size_t correction_end(std::string_view text, size_t at, std::string_view marker) {
  // Whole words: no letter or digit right before.
  size_t before = at;
  if (before > 0 && is_alphanumeric(prev_char(text, before))) return std::string_view::npos;
  const size_t after = at + marker.size();
  if (after >= text.size()) return std::string_view::npos;
  size_t next = after;
  const UChar32 following = next_char(text, next);
  const bool comma_after = following == ',';
  if (!comma_after && !is_white_space(following)) return std::string_view::npos;
  if (!comma_after) {
    // A clause break before it, blanks allowed in between.
    size_t back = at;
    UChar32 c = 0;
    while (back > 0) {
      c = prev_char(text, back);
      if (!is_white_space(c)) break;
    }
    if (back == at || !is_clause_break(c)) return std::string_view::npos;
  }
  return next;
}

// Step c: the words the first self-correction that counts takes back are gone.
bool cut_at_correction(std::string& text) {
  for (std::string_view marker : kCorrectionMarkers) {
    for (size_t at = 0; at + marker.size() <= text.size(); ++at) {
      if (!ascii_iequal(std::string_view(text).substr(at, marker.size()), marker)) continue;
      const size_t end = correction_end(text, at, marker);
      if (end == std::string_view::npos) continue;
      const size_t start = sentence_start(text, at);
      if (start == at) continue;  // nothing before it in its sentence to take back
      const std::string_view remainder = trim_start(std::string_view(text).substr(end));
      if (remainder.empty()) continue;
      size_t first = start;
      const bool capital = is_uppercase(next_char(text, first));
      std::string kept = text.substr(0, start);
      kept += capital ? capitalize_first_unprotected(remainder) : std::string(remainder);
      text = std::move(kept);
      return true;
    }
  }
  return false;
}

// Step d: the hesitations, except those inside protected tokens and the capitalised ones
// after the first word of their sentence.
std::string drop_hesitations(const std::string& text, bool french) {
  if (!may_hold_filler(text, french)) return text;
  const ProtectedTokens tokens(text);
  std::string out;
  size_t copied = 0;
  for (const Match& m : find_all_regex(french ? french_and_english_fillers() : english_fillers(), text)) {
    const Span word = m.groups[0];
    if (word.begin < copied || tokens.overlaps(word.begin, word.end)) continue;
    size_t first = word.begin;
    const bool opens = opens_sentence(text, word.begin);
    if (is_uppercase(next_char(text, first)) && !opens) continue;
    size_t end = word.end;
    if (end < text.size() && text[end] == ',') {
      size_t back = word.begin;
      UChar32 before = 0;
      while (back > 0) {
        before = prev_char(text, back);
        if (!is_white_space(before)) break;
      }
      if (opens || before == ',') ++end;
    }
    out.append(text, copied, word.begin - copied);
    copied = end;
  }
  out.append(text, copied);
  return out;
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

std::string filler_language(std::string_view text, std::string_view selected_language,
                            const platform::TextLanguageIdentifier& identifier) {
  if (selected_language.empty() || selected_language == "auto") return identifier.identify(text);
  return std::string(selected_language);
}

bool is_french_language(std::string_view language) {
  return language.size() >= 2 && ascii_iequal(language.substr(0, 2), "fr") &&
         (language.size() == 2 || language[2] == '-' || language[2] == '_');
}

std::string remove_fillers(std::string_view input, std::string_view language) {
  if (trim_unicode_whitespace(input).empty()) return std::string(input);
  size_t first = 0;
  const bool capitalised = is_uppercase(next_char(input, first));
  const bool french = is_french_language(language);

  std::string current(input);
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    const std::string start = current;
    std::string text = collapse_spaces(drop_doubled_first_word(current));
    if (cut_at_correction(text)) text = collapse_spaces(text);
    text = collapse_spaces(drop_hesitations(text, french));
    drop_leading_discourse_word(text);
    text = collapse_spaces(text);
    current = std::move(text);
    if (current == start) break;
  }
  if (capitalised && !current.empty()) return capitalize_first_unprotected(current);
  return current;
}

}  // namespace quillora::text
