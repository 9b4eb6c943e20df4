#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/app_settings.h"

// Custom-word matching: after decoding, single words, short runs of words and spelled-out
// letters are replaced by the closest custom term when they are close enough in spelling
// or sound.
namespace quillora::text {

// One term to match against. `learned` marks terms the application learned itself (voice
// profile, adaptive vocabulary) rather than the user's own custom words: a learned term
// never replaces a word equal to it ignoring case unless the term has a capital after its
// first character, a digit, "_" or "-", so a sentence-initial capital is not undone. A
// learned term always replaces the forms in `learned_from`, the words it was heard as in
// its place, whatever their spelling distance. Any other near form it replaces only when
// that form is no word or name in any of the word lists (text/word_lists.h), whatever the
// dictation's language, and no word the user dictated before with a capital (a name the
// user says is a name): nobody asked for "Katrina" or "Johanna" to become a learned
// "Katrin" or "Johann".
struct CustomWordTerm {
  std::string text;
  bool learned = false;
  std::vector<std::string> learned_from = {};
};

// Whether the user dictated this word (lower-cased, full Unicode) before with a capital
// first letter. Absent: no such word is known.
using DictatedNames = std::function<bool(std::string_view lowered_word)>;

// Whether `text` holds `lowered_word` as a whole word (its marks cut, compared lower-cased)
// written with a capital first letter.
bool holds_capitalised_word(std::string_view text, std::string_view lowered_word);

// `custom_words` then `workspace_custom_words` through add_distinct_words
// (text/voice_snippets.h).
std::vector<std::string> merged_custom_words(const settings::AppSettings& settings);

// The user's own words as terms (none learned).
std::vector<CustomWordTerm> user_terms(std::span<const std::string> words);

// The custom-word pass. The caller runs it only for a non-empty term list; the result's
// words are joined by single spaces. Threshold: min(`word_correction_threshold`, 0.1),
// read to a millionth; 0 or below (or not a number) matches nothing. Scores are exact
// fractions, so a score equal to the threshold keeps the word. A URL, an e-mail address,
// a path or a code identifier (text/protected_tokens.h) is never part of a match.
// `language`: the dictation's selected language; learned terms leave the words of every
// list alone whatever it is (a recogniser writes names of other languages too).
// `dictated_names` answers for the near forms a learned term would take.
std::string apply_custom_words(std::string_view text, std::span<const CustomWordTerm> terms,
                               double word_correction_threshold, std::string_view language = {},
                               const DictatedNames& dictated_names = {});

// The run of non-alphanumeric characters at the start and at the end of a word (both the
// whole word when it has no letter or digit).
std::pair<std::string_view, std::string_view> trim_non_alphanumeric(std::string_view word);
// The word without those runs, fully lower-cased ("(e-mail)," → "e-mail").
std::string normalize_match_word(std::string_view word);
// The letters the words spell when every word is a letter name ("en ay ess ay" → "nasa").
std::optional<std::string> spell_letter_names(std::span<const std::string_view> words);

}  // namespace quillora::text
