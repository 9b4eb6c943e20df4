/*
 * Chooses between a text assembled from chunks and a second transcription of the whole recording.
 * The predicates look for fixed word patterns in one text, and accept_full_audio_recovery runs
 * most of them on both, so that a repair counts only when the damage is in the assembled text and
 * gone from the recovery. The recovery is then taken whole, or tail_append adds its ending to the
 * assembled text, or nothing is returned. No state is kept between calls.
 */
#include "dictation/finalisation_heuristics.h"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {
namespace {

namespace tx = transcription;

// Exact comparison: a word must already be in the lists' lower-case form to match.
template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 9> kModals = {"can",   "may",   "must", "will",  "could",
                                                     "might", "shall", "would", "should"};
constexpr std::array<std::string_view, 14> kDeterminers = {"a",    "an",   "my",    "the",   "his",   "her",   "its",
                                                           "our",  "this", "that",  "your",  "these", "those", "their"};
constexpr std::array<std::string_view, 12> kConjunctionLike = {"so",   "and",   "but",   "that",  "then",    "when",
                                                               "with", "there", "where", "while", "because", "without"};
// Two-letter words that are real English, so has_stray_short_token_before_ing does not take them
// for debris.
constexpr std::array<std::string_view, 23> kCommonTwoLetter = {"am", "an", "as", "be", "by", "do", "go", "he",
                                                               "if", "in", "is", "it", "me", "my", "no", "of",
                                                               "on", "or", "so", "to", "up", "us", "we"};
constexpr std::array<std::string_view, 3> kNonVerbIng = {"during", "morning", "evening"};
constexpr std::array<std::string_view, 5> kAllowedPlurals = {"sales", "thanks", "process", "business", "progress"};
// The leading space makes each entry match a whole word: " to." is not found in " into.", which
// therefore has its own entry.
constexpr std::array<std::string_view, 9> kDanglingPrepositions = {" with.", " to.",   " from.", " for.", " by.",
                                                                   " about.", " into.", " on.",   " at."};

bool ascii_letters(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool ends_with(std::string_view w, std::string_view suffix) {
  return w.size() >= suffix.size() && w.substr(w.size() - suffix.size()) == suffix;
}

size_t word_count(std::string_view text) { return tx::whitespace_words(text).size(); }

// Normalized words without hesitation fillers.
std::vector<std::string> words_without_fillers(std::string_view text) {
  auto words = tx::normalized_words(text);
  std::erase_if(words, [](const std::string& w) { return tx::is_hesitation_filler(w); });
  return words;
}

// Words per second a speaker can plausibly reach: 30 seconds admits 9 to 165 words. The 0.1 floor
// prevents division by zero, and an empty recording fails with any word count.
bool rate_ok(size_t words, float duration) {
  const float rate = static_cast<float>(words) / std::max(duration, 0.1f);
  return rate >= 0.3f && rate <= 5.5f;
}

// Keeps the assembled text and adds what the recovery heard beyond it. The last content word may
// have been misheard at the cut, so the one before it is the anchor. If the text ends "blue
// widget" and the recovery "blue gadget arrived yesterday afternoon", "blue" is the anchor,
// "gadget" is passed over as the counterpart of "widget", and the last three words are appended.
// `o` is the assembled word count and `d` the duration in seconds.
std::optional<std::string> tail_append(std::string_view assembled, std::string_view recovery, size_t o, float d) {
  std::vector<std::string> content;
  for (auto& w : tx::normalized_words(assembled))
    if (!tx::is_english_function_word(w)) content.push_back(std::move(w));
  if (content.size() < 2) return std::nullopt;
  const auto& anchor = content[content.size() - 2];
  const auto pairs = tx::normalized_word_pairs(recovery);
  std::optional<size_t> at;
  // The last match wins, so an anchor word said earlier as well does not cause text already
  // present to be appended again.
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].second == anchor) at = i;
  if (!at) return std::nullopt;
  size_t i = *at + 1;
  auto skip_function_words = [&] {
    while (i < pairs.size() && tx::is_english_function_word(pairs[i].second)) ++i;
  };
  skip_function_words();
  if (i >= pairs.size()) return std::nullopt;
  ++i;  // the recovery's counterpart of the assembled text's last content word
  skip_function_words();
  if (i >= pairs.size()) return std::nullopt;
  if (pairs.size() - i < 3) return std::nullopt;
  std::string candidate(assembled);
  while (!candidate.empty() && (candidate.back() == ' ' || candidate.back() == '\t' || candidate.back() == '\n' ||
                                candidate.back() == '\r'))
    candidate.pop_back();
  // Matching used the second half of each pair; the first half is what enters the text.
  for (; i < pairs.size(); ++i) {
    candidate += ' ';
    candidate += pairs[i].first;
  }
  const size_t words = word_count(candidate);
  // The joined text is checked afresh, since appending can create a repeated phrase or an
  // implausible rate.
  if (words >= o + 3 && rate_ok(words, d) && is_viable_preview_text(candidate) && !tx::has_repeated_ngram(candidate))
    return candidate;
  return std::nullopt;
}

}  // namespace

// The scan starts at the second word, so a question opening with a modal, such as "Will the
// meeting start", is not reported. Fewer than three words give false.
bool has_modal_before_determiner(std::string_view text) {
  const auto w = tx::normalized_words(text);
  for (size_t i = 0; i + 2 < w.size(); ++i)
    if (in(kModals, w[i + 1]) && in(kDeterminers, w[i + 2])) return true;
  return false;
}

// A letter after a label word is taken as intended, and "a" and "i" are words themselves.
bool has_stray_letter(std::string_view text) {
  const auto w = tx::normalized_words(text);
  for (size_t i = 0; i + 2 < w.size(); ++i) {
    const auto& letter = w[i + 1];
    if (letter.size() == 1 && ascii_letters(letter) && letter != "a" && letter != "i" &&
        !tx::is_letter_label_word(w[i]) && in(kConjunctionLike, w[i + 2]))
      return true;
  }
  return false;
}

bool has_stray_short_token_before_ing(std::string_view text) {
  const auto w = tx::normalized_words(text);
  for (size_t i = 0; i + 2 < w.size(); ++i) {
    const auto& token = w[i + 1];
    const auto& next = w[i + 2];
    // The six-letter minimum passes over short words such as "going" and "being"; longer words
    // that are not verbs need kNonVerbIng.
    if (token.size() <= 2 && ascii_letters(token) && token != "a" && token != "i" && !in(kCommonTwoLetter, token) &&
        !tx::is_letter_label_word(w[i]) && next.size() >= 6 && ends_with(next, "ing") && !in(kNonVerbIng, next))
      return true;
  }
  return false;
}

// Searches the raw text rather than normalized words because the full stop is part of the pattern.
bool has_dangling_preposition(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return std::any_of(kDanglingPrepositions.begin(), kDanglingPrepositions.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

// Letters of any script count, digits and punctuation do not: "a b c d" has enough words but only
// 4 letters, so it fails.
bool is_viable_preview_text(std::string_view text) {
  const auto words = tx::whitespace_words(text);
  if (words.size() < 4) return false;
  size_t letters = 0;
  for (auto word : words)
    for (const auto& cp : utf8_code_points(word)) {
      const auto c = cp.cp;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= 0xAA && c != 0xFFFD && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)))
        ++letters;
    }
  return letters >= 12;
}

bool keeps_last_content_word(std::string_view first, std::string_view second) {
  auto words = tx::normalized_words(first);
  while (!words.empty() && tx::is_english_function_word(words.back())) words.pop_back();
  // With no content word there is nothing to lose, so an empty text passes.
  if (words.empty()) return true;
  const auto other = tx::normalized_words(second);
  return std::find(other.begin(), other.end(), words.back()) != other.end();
}

// Fillers are dropped first so that a hesitation between the verb and the last word does not hide
// the pattern.
bool ends_with_spurious_plural(std::string_view text) {
  const auto w = words_without_fillers(text);
  if (w.size() < 2) return false;
  const auto& last = w.back();
  return tx::is_linking_ing_verb(w[w.size() - 2]) && last.size() >= 5 && last.back() == 's' &&
         !in(kAllowedPlurals, last);
}

bool ends_with_linking_verb_straight(std::string_view text) {
  const auto w = words_without_fillers(text);
  return w.size() >= 2 && tx::is_linking_ing_verb(w[w.size() - 2]) && w.back() == "straight";
}

std::optional<std::string> accept_full_audio_recovery(std::string_view assembled, std::string_view recovery,
                                                      size_t sample_count) {
  // Single precision throughout, so ratios such as 19/20 meet a 0.95 threshold exactly.
  const float d = static_cast<float>(sample_count) / 16000.0f;
  const size_t o = word_count(assembled);
  const size_t r = word_count(recovery);
  const float sim = tx::lcs_word_similarity(assembled, recovery);
  const bool tp = has_dangling_preposition(assembled);
  const bool md = has_modal_before_determiner(assembled);
  const bool sl = has_stray_letter(assembled);
  const bool sb = has_stray_short_token_before_ing(assembled);
  const bool keeps_last = keeps_last_content_word(assembled, recovery);
  const bool within_eight = o <= r && r <= o + 8;
  // The zero case keeps the unsigned subtraction from wrapping.
  const bool within_one = (o == 0 ? 0 : o - 1) <= r && r <= o + 1;

  const bool tail_found = d >= 24 && r >= o + 4 && sim >= 0.72f && (tp || keeps_last);
  const bool modal_repaired =
      d >= 12 && md && within_eight && !has_modal_before_determiner(recovery) && sim >= 0.94f && keeps_last;
  const bool letter_repaired = d >= 12 && sl && within_eight && !has_stray_letter(recovery) && sim >= 0.9f;
  const bool token_repaired =
      d >= 12 && sb && r <= o + 8 && o <= r + 4 && !has_stray_short_token_before_ing(recovery) && sim >= 0.88f;
  // Similarity is not tested, as a loop distorts it. Length bounds the loss instead: 10 assembled
  // words need at least 7 in the recovery, 20 need 14.
  const bool loop_repaired = tx::has_repeated_ngram(assembled) && o <= r + 6 && !tx::has_repeated_ngram(recovery) &&
                             static_cast<float>(r) >= 0.65f * static_cast<float>(o);
  const bool plural_repaired =
      within_one && sim >= 0.95f && ends_with_spurious_plural(assembled) && !ends_with_spurious_plural(recovery);
  const bool straight_repaired = within_one && sim >= 0.9f && ends_with_linking_verb_straight(assembled) &&
                                 !ends_with_linking_verb_straight(recovery);
  // Four extra words decide for short texts, the ratio for long ones: 10 words need 14, 42 need
  // 51.
  const bool grown = r >= o + 4 && static_cast<float>(r) >= 1.2f * static_cast<float>(o);
  const bool any_reason = tail_found || modal_repaired || letter_repaired || token_repaired || loop_repaired ||
                          plural_repaired || straight_repaired || grown;
  // From 24 seconds on, a recovery that lost the last content word is refused, unless the
  // assembled text has a dangling preposition or a stray letter or token was repaired.
  const bool guard = tp || letter_repaired || token_repaired || d < 24 || keeps_last;

  if (any_reason && rate_ok(r, d) && guard && is_viable_preview_text(recovery) && !tx::has_repeated_ngram(recovery))
    return std::string(recovery);
  // Reached when the whole recovery was refused. High similarity shows that both texts agree up to
  // the ending, which makes the anchor search meaningful.
  if (d >= 24 && r >= o + 4 && sim >= 0.9f && !keeps_last) return tail_append(assembled, recovery, o, d);
  return std::nullopt;
}

}  // namespace quillora::dictation
