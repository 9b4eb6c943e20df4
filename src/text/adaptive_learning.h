#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/vocabulary_store.h"

// Learning from voice feedback: the key terms the transcript missed are reinforced in
// every language-qualified scope, and the word heard in place of each is recorded as an
// observed variant.
namespace quillora::text {

inline constexpr size_t kMaxKeyTerms = 16;
inline constexpr double kSimilarityThreshold = 0.66;

// The 29 stop words, given in ASCII lower case.
bool is_term_stop_word(std::string_view lowered);
// 1 - distance / longer length, over the ASCII-lower-cased forms, in characters.
double term_similarity(std::string_view a, std::string_view b);
// At most 16 written forms, custom words first counted (weight 5 each), then the
// text's tokens (3 when distinctive, else 1).
std::vector<std::string> extract_key_terms(std::string_view text, const std::vector<std::string>& custom_words);
// Whether `candidate` is a plausible mishearing of `canonical`.
bool is_similar_term(std::string_view canonical, std::string_view candidate);

// Updates the store (the caller holds its lock and saves afterwards).
void learn_from_voice_feedback(VocabularyStore& store, const OptionalContext& context, std::string_view model_id,
                               std::string_view language, std::string_view expected_text,
                               std::string_view actual_text, const std::vector<std::string>& custom_words,
                               uint64_t now_ms);

}  // namespace quillora::text
