/*
 * Word-level helpers shared by the checks on a live answer: they split text, match word sequences,
 * forgive small misspellings, compare languages and build the verdict. The matchers compare words
 * exactly as given, so both sides must have gone through the same normalisation first. Close
 * spelling works on code points, which callers get from chars_of and can keep for reuse across
 * many comparisons. The functions hold no state between calls apart from one constant word set,
 * and when evidence is missing the language check answers false, leaving the answer standing.
 */
#include "eval/live_answer_words.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"
#include "eval/metrics.h"

namespace quillora::eval::live_answer {

namespace {

constexpr size_t kNamedWords = 5;

// How far a spelling may be from the dictation's word and still be that word.
size_t spelling_slack(size_t chars) { return chars >= 8 ? 2 : chars >= 4 ? 1 : 0; }

// Words longer than this are no words a spelling fix touches.
constexpr size_t kLongestSpelledWord = 64;

}  // namespace

// Lookup is by exact form, so a word must arrive normalised as metric words are. The set holds
// views of string literals, which live as long as the program; views of temporary strings would
// dangle.
const std::unordered_set<std::string_view>& words_that_may_go() {
  static const std::unordered_set<std::string_view> words = {
      // fillers
      "um", "umm", "uh", "uhm", "euh", "hmm", "hm", "er", "erm", "ah", "oh", "like", "basically", "actually",
      "literally", "well", "okay", "ok", "yeah", "know", "mean", "guess", "bon", "ben", "bah", "genre", "voilà", "quoi",
      "enfin", "donc", "alors", "hein", "so", "just", "really",
      // the words of a self-correction
      "no", "non", "wait", "attends", "rather", "sorry", "pardon", "plutôt", "scratch",
      // spoken punctuation and symbols
      "period", "full", "stop", "comma", "colon", "semicolon", "dash", "hyphen", "slash", "backslash", "dot",
      "underscore", "equals", "equal", "star", "asterisk", "paren", "parenthesis", "parentheses", "bracket", "brace",
      "quote", "quotes", "open", "close", "question", "mark", "exclamation", "point", "new", "line", "paragraph",
      "percent", "dollar", "dollars", "euro", "euros", "at", "hash", "plus", "minus", "ampersand", "virgule",
      "tiret", "barre", "oblique", "ouvre", "ferme", "ouvrez", "fermez", "parenthèse", "guillemet", "guillemets",
      "nouvelle", "ligne", "pourcent", "arobase", "interrogation", "exclamation", "deux", "points",
      // number words
      "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
      "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty",
      "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion", "half", "quarter",
      "dozen", "first", "second", "third", "fourth", "fifth", "noon", "midnight", "zéro", "une", "trois", "quatre",
      "cinq", "sept", "huit", "neuf", "dix", "onze", "douze", "treize", "quatorze", "quinze", "seize", "vingt",
      "vingts", "trente", "quarante", "cinquante", "soixante", "cent", "cents", "mille", "milliard", "demi", "demie",
      "premier", "première", "deuxième", "troisième", "midi", "minuit"};
  return words;
}

// The size test must come before std::equal, which reads form.size() words from the start of
// `words`.
bool starts_with(const Words& words, const Words& form) {
  return !form.empty() && words.size() >= form.size() && std::equal(form.begin(), form.end(), words.begin());
}

// The form must appear as one unbroken run, in order. Without the empty test, std::search would
// find an empty form in any non-empty text.
bool holds(const Words& words, const Words& form) {
  return !form.empty() && std::search(words.begin(), words.end(), form.begin(), form.end()) != words.end();
}

// The pieces are views into `text`, which must outlive them. None is empty, which tokens_of relies
// on when it reads a piece's last code point.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = std::string_view::npos;
  for (const auto& cp : utf8_code_points(text)) {
    const bool blank = u_isUWhiteSpace(static_cast<UChar32>(cp.cp)) != 0;
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, cp.begin - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = cp.begin;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// The slack comes from `word` alone, so argument order matters: 7 characters against 9 fails
// (slack 1), 9 against 7 may pass (slack 2). Under 4 characters even identical words return false,
// so callers test exact matches separately.
bool close_spelling(const std::u32string& word, const std::u32string& other) {
  const size_t slack = spelling_slack(word.size());
  if (slack == 0 || word.size() > kLongestSpelledWord) return false;
  // Each edit changes the length by at most one, so a larger gap rules out a match before the
  // costlier distance is computed.
  const size_t apart = word.size() > other.size() ? word.size() - other.size() : other.size() - word.size();
  return apart <= slack && char_edit_distance(word, other) <= slack;
}

// Code points, not bytes, keep accented letters from inflating lengths: "été" counts 3, not 5.
std::u32string chars_of(std::string_view word) {
  std::u32string out;
  for (const auto& cp : utf8_code_points(word)) out.push_back(cp.cp);
  return out;
}

llm::SetAsideAnswer named(llm::AnswerFault fault, Words words) {
  if (words.size() > kNamedWords) words.resize(kNamedWords);
  // The notice goes to the pages as JSON: its words are well-formed whatever came in.
  for (auto& w : words) w = lossy_utf8(w);
  return {fault, std::move(words)};
}

bool in_other_language(const platform::TextLanguageIdentifier& language, std::string_view dictation,
                       std::string_view text) {
  const auto written = language.identify_reliably(text);
  if (!written) return false;
  if (const auto spoken = language.identify_reliably(dictation)) return *spoken != *written;
  // With no reliable language for the dictation, the text is foreign only if its language is
  // absent from a non-empty candidate list.
  const auto candidates = language.candidate_languages(dictation);
  return !candidates.empty() && std::find(candidates.begin(), candidates.end(), *written) == candidates.end();
}

}  // namespace quillora::eval::live_answer
