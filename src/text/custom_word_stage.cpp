#include "text/custom_word_stage.h"

#include <vector>

#include "text/custom_words.h"

namespace quillora::text {

CustomWordStage::CustomWordStage(std::function<double()> threshold) : threshold_(std::move(threshold)) {}

std::string CustomWordStage::apply_custom_words(const std::string& text,
                                                std::span<const transcription::VocabularyTerm> terms,
                                                std::string_view language) {
  std::vector<CustomWordTerm> words;
  words.reserve(terms.size());
  for (const auto& term : terms)
    words.push_back({term.text, /*learned=*/term.weight != transcription::kCustomWordWeight, term.learned_from});
  return text::apply_custom_words(text, words, threshold_ ? threshold_() : 0.0, language);
}

}  // namespace quillora::text
