#include "text/custom_word_stage.h"

#include <algorithm>
#include <vector>

#include "text/word_lists.h"

namespace quillora::text {

CustomWordStage::CustomWordStage(std::function<double()> threshold, DictatedNames dictated_names)
    : threshold_(std::move(threshold)), dictated_names_(std::move(dictated_names)) {}

std::string CustomWordStage::apply_custom_words(const std::string& text,
                                                std::span<const transcription::VocabularyTerm> terms,
                                                std::string_view language) {
  std::vector<CustomWordTerm> words;
  words.reserve(terms.size());
  for (const auto& term : terms)
    words.push_back({term.text, /*learned=*/term.weight != transcription::kCustomWordWeight, term.learned_from});
  // Learned terms consult the word lists: the first dictation that has some starts reading
  // them, so the next ones find them ready.
  if (std::any_of(words.begin(), words.end(), [](const CustomWordTerm& w) { return w.learned; })) prepare_word_lists();
  return text::apply_custom_words(text, words, threshold_ ? threshold_() : 0.0, language, dictated_names_);
}

}  // namespace quillora::text
