/*
 * Splits text into words and measures it: repeated phrases, presence of letters, mixing of English
 * and French, and similarity of two texts. Apart from has_substantive_words, the measures compare
 * words as normalize_word leaves them, in lower case with only letters and digits kept. The word
 * lists are written in that same form. The functions hold no state between calls.
 */
#include "transcription/word_measures.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace quillora::transcription {

namespace {

// Covers Unicode white space, so a no-break space (U+00A0) separates words too, while a zero-width
// space (U+200B) does not.
bool is_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ASCII is settled without a Unicode lookup. Beyond it, letters, decimal digits and other number
// characters such as ½ count. A combining accent does not, so an e followed by U+0301 is reduced
// to a plain e, while the single character é is kept.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) || u_charType(c) == U_LETTER_NUMBER ||
         u_charType(c) == U_OTHER_NUMBER;
}

// Full lowercase mapping of one character (U+0130 gives i and U+0307).
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // u_tolower returns a single code point and so cannot give this two-character result.
  if (c == 0x130) {
    out += "i\xCC\x87";
    return;
  }
  append_utf8(out, static_cast<char32_t>(u_tolower(c)));
}

template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 23> kFunctionWords{"a",   "an",  "as",  "at",   "be",   "by",   "in",  "is",
                                                          "it",  "of",  "on",  "or",   "to",   "and",  "are", "for",
                                                          "the", "was", "from", "that", "this", "were", "with"};
constexpr std::array<std::string_view, 5> kFillers{"mm", "uh", "um", "mhm", "hmm"};
constexpr std::array<std::string_view, 7> kLinkingVerbs{"going",   "feeling",  "getting", "looking",
                                                        "turning", "becoming", "sounding"};
constexpr std::array<std::string_view, 12> kLetterLabels{"key",   "type",   "press",   "typed",   "grade",   "model",
                                                         "letter", "option", "pressed", "section", "version", "candidate"};
constexpr std::array<std::string_view, 30> kEnglishMixing{
    "the", "to",  "with", "because", "if",  "would", "could", "should", "for", "and",
    "or",  "but", "normally", "does", "rest", "of",  "in",    "is",     "are", "was",
    "were", "not", "from", "that",  "this", "i",   "you",   "ive",    "im",  "want"};
// Shares no word with kEnglishMixing or kAnchors, so function_word_score never counts one word for
// both sides. "on" is an English function word in kFunctionWords but counts as French here. "cest"
// is the normalized c'est.
constexpr std::array<std::string_view, 67> kFrenchMarkers{
    "le",       "la",        "les",       "de",       "du",          "des",       "un",      "une",    "que",
    "qui",      "je",        "tu",        "il",       "elle",        "on",        "nous",    "vous",   "en",
    "avec",     "au",        "aux",       "dans",     "pour",        "parce",     "mais",    "pas",    "ce",
    "cet",      "cette",     "cest",      "comme",    "quand",       "sans",      "puis",    "ensuite", "maintenant",
    "comment",  "genre",     "quelque",   "quelques", "plus",        "essaye",    "vraiment", "profond", "profondement",
    "ca",       "est",       "texte",     "text",     "final",       "modele",    "probleme", "squelette", "organe",
    "cerveau",  "chunk",     "phrase",    "reste",    "francais",    "francaise", "anglais", "mot",    "suite",
    "system",   "pipeline",  "parametre", "parametres"};
constexpr std::array<std::string_view, 10> kAnchors{"model",  "pause",   "verify",  "review",   "manner",
                                                    "problem", "regular", "natural", "function", "diagnostic"};

}  // namespace

// The returned views point into `text`, which must outlive them. Punctuation stays attached, and
// runs of white space give no empty words.
std::vector<std::string_view> whitespace_words(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < length) {
    // U8_NEXT moves i past the character, so its first byte is remembered here as the possible
    // start or end of a word.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Malformed UTF-8 gives a negative c and is kept as part of the word.
    if (c >= 0 && is_white_space(c)) {
      if (start >= 0) words.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  // The last word has no white space after it to close it.
  if (start >= 0) words.push_back(text.substr(static_cast<size_t>(start)));
  return words;
}

// Characters that are dropped do not split the word: "Don't" gives "dont" and "well-known" gives
// "wellknown". Malformed bytes are dropped too, and a word of punctuation alone gives an empty
// string.
std::string normalize_word(std::string_view word) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(word.data());
  const int32_t length = static_cast<int32_t>(word.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_alphanumeric(c)) append_lower(out, c);
  }
  return out;
}

// Words that normalize to nothing are left out, so positions here can differ from those of
// whitespace_words.
std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto word : whitespace_words(text)) {
    std::string n = normalize_word(word);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Pairs the word as written with its normalized form, for callers that need both.
std::vector<std::pair<std::string, std::string>> normalized_word_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto word : whitespace_words(text)) {
    std::string n = normalize_word(word);
    if (!n.empty()) out.emplace_back(std::string(word), std::move(n));
  }
  return out;
}

// These lookups compare exactly and expect a normalized word: "the" is found, "The" is not.
bool is_english_function_word(std::string_view w) { return in_list(kFunctionWords, w); }
bool is_hesitation_filler(std::string_view w) { return in_list(kFillers, w); }
bool is_linking_ing_verb(std::string_view w) { return in_list(kLinkingVerbs, w); }
bool is_letter_label_word(std::string_view w) { return in_list(kLetterLabels, w); }
bool in_english_function_word_list(std::string_view w) { return in_list(kEnglishMixing, w); }
bool in_french_marker_word_list(std::string_view w) { return in_list(kFrenchMarkers, w); }
bool in_english_anchor_keywords(std::string_view w) { return in_list(kAnchors, w); }

// Finds a phrase of 2 to 5 words followed directly by itself, ignoring case and punctuation. "we
// go, we go" is a repeat; "no no" is too short, and the same phrase further apart does not count.
bool has_repeated_ngram(std::string_view text) {
  const auto w = normalized_words(text);
  const size_t n = w.size();
  if (n <= 3) return false;
  // A phrase and its copy must both fit, so below 10 words the length is limited to half: 7 words
  // allow phrases of up to 3.
  const size_t longest = n < 10 ? n / 2 : 5;
  for (size_t j = 2; j <= longest; ++j) {
    // The bound k + 2 * j <= n keeps both halves of the comparison inside the list.
    for (size_t k = 0; k + 2 * j <= n; ++k) {
      if (std::equal(w.begin() + static_cast<long>(k), w.begin() + static_cast<long>(k + j),
                     w.begin() + static_cast<long>(k + j)))
        return true;
    }
  }
  return false;
}

// Needs at least three words and one letter anywhere: "1 2 3" fails and "1 2 b" passes. The words
// are counted as written, so a lone dash is one of them.
bool has_substantive_words(std::string_view text) {
  if (whitespace_words(text).size() < 3) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // U+00AA is the first alphabetic character beyond ASCII, so lower ones skip the lookup.
    if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

// Scores how closely English and French words are mixed; fewer than 6 words give 0. "the model is
// dans le texte" starts with 2 - 2 + 3 = 3, then "the" adds 1, "model" adds 3 and "is" adds 4, for
// a total of 11.
unsigned function_word_score(std::string_view text) {
  const auto w = normalized_words(text);
  const size_t n = w.size();
  if (n < 6) return 0;
  unsigned en = 0;
  unsigned fr = 0;
  for (const auto& word : w) {
    en += in_english_function_word_list(word) ? 1 : 0;
    fr += in_french_marker_word_list(word) ? 1 : 0;
  }
  // The condition en >= 2 also keeps the unsigned subtraction from wrapping around.
  unsigned score = (en >= 2 && fr >= 3) ? en - 2 + fr : 0;
  // Anchor words count as English only in the window pass, not in the totals above.
  auto is_english = [](const std::string& word) {
    return in_english_function_word_list(word) || in_english_anchor_keywords(word);
  };
  for (size_t k = 0; k < n; ++k) {
    if (!is_english(w[k])) continue;
    // The window is up to three words on each side of k, cut off at the ends of the text, and
    // includes word k itself.
    const size_t from = k >= 3 ? k - 3 : 0;
    const size_t to = std::min(k + 4, n);
    unsigned fw = 0;
    unsigned ew = 0;
    for (size_t i = from; i < to; ++i) {
      fw += in_french_marker_word_list(w[i]) ? 1 : 0;
      ew += is_english(w[i]) ? 1 : 0;
    }
    if (fw == 0) continue;
    if (fw >= 2 && ew >= 2) score += 2;
    if (ew >= 3) score += 1;
    // Rewards a direct switch from an English function word to a French one; an anchor word does
    // not earn it.
    if (in_english_function_word_list(w[k]) && k + 1 < n && in_french_marker_word_list(w[k + 1])) score += 1;
  }
  return score;
}

// Share of a's words found in b in the same order, so swapping the arguments can change the
// result: "the cat sat" against "the cat" gives 2/3, the reverse gives 1. An empty a gives 0.
float lcs_word_similarity(std::string_view a_text, std::string_view b_text) {
  const auto a = normalized_words(a_text);
  if (a.empty()) return 0.0f;
  const auto b = normalized_words(b_text);
  // Two rows are enough, since each cell needs only the row above and the cell to its left. Column
  // 0 stays 0 in both.
  std::vector<size_t> prev(b.size() + 1, 0);
  std::vector<size_t> cur(b.size() + 1, 0);
  for (const auto& word : a) {
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = word == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // After the swap the finished row is in prev, which is why the result is read from there.
    std::swap(prev, cur);
  }
  return static_cast<float>(prev[b.size()]) / static_cast<float>(a.size());
}

}  // namespace quillora::transcription
