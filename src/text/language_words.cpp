#include "text/language_words.h"

#include <algorithm>
#include <array>
#include <span>

#include "text/unicode_text.h"

namespace quillora::text {

namespace {

using Words = std::span<const std::string_view>;

bool holds(Words words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }

constexpr std::string_view kEnglishHesitations[] = {"um", "uh", "erm"};
constexpr std::string_view kFrenchHesitations[] = {"euh", "heu", "bah", "hein"};
constexpr std::string_view kFrenchDiscourse[] = {"ben", "nan", "genre", "bon", "voilà", "voila", "ouais"};

// Articles, conjunctions and prepositions: said twice in a row they are a stutter, never
// two words that meet across a clause. Pronouns are left out: without marks between the
// clauses they meet there ("if that makes sense to you you have a problem", "so do I I
// believe"); so are words that may stand twice in correct text ("that that", "her her",
// "so so"; "nous nous"; the German articles: "die die Zeitung liest").
constexpr std::string_view kEnglishStutters[] = {"the", "a",  "an", "and",  "or",   "but",  "if", "of",
                                                 "to",  "in", "on", "at",   "for",  "with", "from"};
constexpr std::string_view kFrenchStutters[] = {"le",  "la",   "les", "un",   "une",  "des", "du", "de",
                                                "et",  "ou",   "mais", "à",   "au",   "aux", "dans", "pour",
                                                "sur", "avec"};
// Not "an" and "auf": as a verb's prefix they close a clause that the same word opens
// next ("gibt die Zeile an, an der …", "hört auf, auf …"), and without the comma the two
// look like a stutter.
constexpr std::string_view kGermanStutters[] = {"und", "oder", "aber", "ein", "eine", "einen", "in",
                                                "mit",  "zu",  "von",  "für"};

constexpr std::string_view kNumberWords[] = {
    "zero",     "one",      "two",     "three",    "four",     "five",     "six",      "seven",   "eight",
    "nine",     "ten",      "eleven",  "twelve",   "thirteen", "fourteen", "fifteen",  "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",  "thirty",   "forty",    "fifty",    "sixty",    "seventy", "eighty",
    "ninety",   "hundred",  "thousand", "zéro",    "deux",     "trois",    "quatre",   "cinq",    "sept",
    "huit",     "neuf",     "dix",     "onze",     "douze",    "treize",   "quatorze", "quinze",  "seize",
    "vingt",    "trente",   "quarante", "cinquante", "soixante", "cent",   "mille"};

// Read from the word lists once: the built-in spoken forms (dictionary.cpp) that are
// ordinary words of the language — a one-word form its list holds in lower case (German:
// also as a capitalised noun), a phrase whose every word of two letters or more it holds
// ("linked in", "sales force"). Spelled letters ("a p i") are no words. Italian writes two
// English loans its list lacks: "gong" and "user id".
// tests/unit/text checks this table against the installed lists and those loans.
struct KeyWords {
  std::string_view base;
  std::array<std::string_view, 20> keys;
};
constexpr KeyWords kBuiltinKeyWords[] = {
    {"en",
     {"sequel", "react", "typescript", "outreach", "gong", "intercom", "linked in", "sales force", "out reach",
      "gain sight", "hub spot", "use state", "use effect", "user id", "user identifier", "access token",
      "refresh token", "follow up", "sales loft"}},
    {"fr", {"api", "gong", "sales force", "user identifier", "sales loft"}},
    {"de", {"javascript", "gong", "hub spot"}},
    {"es", {"gong"}},
    {"it", {"api", "gong", "user id"}},
};

bool is_letter_or_digit(UChar32 c) { return is_alphanumeric(c); }

}  // namespace

std::string language_base(std::string_view language) {
  if (language.size() < 2) return {};
  if (language.size() > 2 && language[2] != '-' && language[2] != '_') return {};
  std::string base = ascii_lower(language.substr(0, 2));
  if (base[0] < 'a' || base[0] > 'z' || base[1] < 'a' || base[1] > 'z') return {};
  return base;
}

std::vector<WordToken> word_tokens(std::string_view text) {
  std::vector<WordToken> out;
  size_t pos = 0;
  bool line_break = false;
  while (pos < text.size()) {
    size_t next = pos;
    const UChar32 c = next_char(text, next);
    if (is_white_space(c)) {
      if (c == '\n' || c == '\r') line_break = true;
      pos = next;
      continue;
    }
    WordToken token;
    token.begin = pos;
    token.line_break_before = line_break;
    line_break = false;
    size_t end = pos;
    size_t core_begin = std::string_view::npos, core_end = 0;
    while (end < text.size()) {
      size_t after = end;
      const UChar32 ch = next_char(text, after);
      if (is_white_space(ch)) break;
      if (is_letter_or_digit(ch)) {
        if (core_begin == std::string_view::npos) core_begin = end;
        core_end = after;
      }
      end = after;
    }
    token.end = end;
    if (core_begin == std::string_view::npos) {
      token.core_begin = token.core_end = end;
    } else {
      token.core_begin = core_begin;
      token.core_end = core_end;
    }
    out.push_back(token);
    pos = end;
  }
  return out;
}

bool ends_sentence(std::string_view trailing) {
  for (size_t pos = 0; pos < trailing.size();) {
    const UChar32 c = next_char(trailing, pos);
    if (c == '.' || c == '!' || c == '?' || c == 0x2026) return true;
  }
  return false;
}

bool is_capitalised_word(std::string_view core) {
  if (core.empty()) return false;
  size_t pos = 0;
  if (!is_uppercase(next_char(core, pos))) return false;
  // "I", "I'm", "I'll", "I’d": the pronoun, not a name.
  if (core[0] == 'I' && (core.size() == 1 || core[1] == '\'' || core.substr(1).starts_with("\u2019"))) return false;
  return true;
}

bool is_number_word(std::string_view core) {
  if (core.empty()) return false;
  if (core[0] >= '0' && core[0] <= '9') return true;
  return holds(kNumberWords, to_lower(core));
}

bool is_hesitation(std::string_view lowered_core, std::string_view base) {
  if (base == "en") return holds(kEnglishHesitations, lowered_core);
  if (base == "fr") return holds(kFrenchHesitations, lowered_core);
  return false;
}

// English has none: "actually", "basically" and "like" are written set off by commas with
// a meaning ("Actually, no programmer…", "or, like, start his heart") and stay.
bool is_discourse_filler(std::string_view lowered_core, std::string_view base) {
  return base == "fr" && holds(kFrenchDiscourse, lowered_core);
}

bool is_stutter_word(std::string_view lowered_core, std::string_view base) {
  if (base == "en") return holds(kEnglishStutters, lowered_core);
  if (base == "fr") return holds(kFrenchStutters, lowered_core);
  if (base == "de") return holds(kGermanStutters, lowered_core);
  return false;
}

bool builtin_key_is_word(std::string_view lowered_key, std::string_view base) {
  for (const auto& entry : kBuiltinKeyWords)
    if (entry.base == base)
      for (std::string_view key : entry.keys)
        if (!key.empty() && key == lowered_key) return true;
  return false;
}

}  // namespace quillora::text
