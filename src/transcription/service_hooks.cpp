/*
 * Merges the custom, voice-profile and learned words into one weighted list. The lists are taken
 * in falling weight, so a term found in several keeps the place, spelling and weight of its first
 * appearance, and the limit cuts the lightest terms first.
 */
#include "transcription/service_hooks.h"

#include <algorithm>
#include <map>

#include "core/text.h"
#include "core/utf8.h"

namespace quillora::transcription {

std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<LearnedWord>& adaptive_words) {
  std::vector<VocabularyTerm> terms;
  std::map<std::string, size_t> seen;  // lower-cased term → its place in `terms`
  auto take_one = [&](std::string_view raw, uint32_t weight, const std::vector<std::string>& learned_from) {
    const auto text = trim_ascii_whitespace(raw);
    if (text.empty()) return;
    // Looked up before the limit is checked, so a repeat still adds its forms when the list is
    // full.
    if (auto it = seen.find(ascii_lower(text)); it != seen.end()) {
      // A learned term listed twice keeps the forms it was learned from.
      VocabularyTerm& kept = terms[it->second];
      // A custom word takes no learned forms; a voice-profile term does take those of an equal
      // learned word.
      if (kept.weight != kCustomWordWeight) kept.learned_from.insert(kept.learned_from.end(), learned_from.begin(),
                                                                     learned_from.end());
      return;
    }
    // Skips this term only; the later ones still go through the repeat check above.
    if (terms.size() >= kMaxVocabularyTerms) return;
    seen.emplace(ascii_lower(text), terms.size());
    terms.push_back({std::string(text), weight, learned_from});
  };
  for (const auto& word : custom_words) take_one(word, kCustomWordWeight, {});
  for (const auto& word : voice_profile_terms) take_one(word, kVoiceProfileTermWeight, {});
  for (const auto& word : adaptive_words) take_one(word.text, kAdaptiveWordWeight, word.learned_from);
  return terms;
}

// For learned words that come without the forms they were heard as: each gets an empty list.
std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<std::string>& adaptive_words) {
  std::vector<LearnedWord> learned;
  learned.reserve(adaptive_words.size());
  for (const auto& word : adaptive_words) learned.push_back({word});
  return gather_vocabulary_terms(custom_words, voice_profile_terms, learned);
}

}  // namespace quillora::transcription
