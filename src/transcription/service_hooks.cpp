#include "transcription/service_hooks.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "core/utf8.h"

namespace quillora::transcription {

std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<LearnedWord>& adaptive_words) {
  std::vector<VocabularyTerm> terms;
  std::set<std::string> seen;
  auto take_one = [&](std::string_view raw, uint32_t weight, const std::vector<std::string>& learned_from) {
    if (terms.size() >= kMaxVocabularyTerms) return;
    const auto text = trim_ascii_whitespace(raw);
    if (text.empty() || !seen.insert(ascii_lower(text)).second) return;
    terms.push_back({std::string(text), weight, learned_from});
  };
  for (const auto& word : custom_words) take_one(word, kCustomWordWeight, {});
  for (const auto& word : voice_profile_terms) take_one(word, kVoiceProfileTermWeight, {});
  for (const auto& word : adaptive_words) take_one(word.text, kAdaptiveWordWeight, word.learned_from);
  return terms;
}

std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<std::string>& adaptive_words) {
  std::vector<LearnedWord> learned;
  learned.reserve(adaptive_words.size());
  for (const auto& word : adaptive_words) learned.push_back({word});
  return gather_vocabulary_terms(custom_words, voice_profile_terms, learned);
}

}  // namespace quillora::transcription
