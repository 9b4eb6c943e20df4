#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pure word tools shared by the first-pass assessment and the dictation pipeline: how a
// text is cut into words, how words are normalized for comparison, the fixed word lists,
// the repeated-run test, the English/French mixing score and an order-aware similarity.
namespace quillora::transcription {

// The non-empty pieces of `text` between Unicode White_Space characters.
std::vector<std::string_view> whitespace_words(std::string_view text);

// A whitespace word reduced to its alphanumeric characters, each lower-cased on its
// own; empty when the word has none.
std::string normalize_word(std::string_view word);

std::vector<std::string> normalized_words(std::string_view text);
std::vector<std::pair<std::string, std::string>> normalized_word_pairs(std::string_view text);

bool is_english_function_word(std::string_view normalized);
bool is_hesitation_filler(std::string_view normalized);
bool is_linking_ing_verb(std::string_view normalized);
bool is_letter_label_word(std::string_view normalized);
bool in_english_function_word_list(std::string_view normalized);  // the 30-word mixing list
bool in_french_marker_word_list(std::string_view normalized);
bool in_english_anchor_keywords(std::string_view normalized);

bool has_repeated_ngram(std::string_view text);
bool has_substantive_words(std::string_view text);
unsigned function_word_score(std::string_view text);
float lcs_word_similarity(std::string_view a, std::string_view b);

}  // namespace quillora::transcription
