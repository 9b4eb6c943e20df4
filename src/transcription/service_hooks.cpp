#include "transcription/service_hooks.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "core/utf8.h"

namespace quillora::transcription {

std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<std::string>& adaptive_words) {
  std::vector<VocabularyTerm> terms;
  std::set<std::string> seen;
  auto take = [&](const std::vector<std::string>& list, uint32_t weight) {
    for (const auto& raw : list) {
      if (terms.size() >= kMaxVocabularyTerms) return;
      const auto text = trim_ascii_whitespace(raw);
      if (text.empty() || !seen.insert(ascii_lower(text)).second) continue;
      terms.push_back({std::string(text), weight});
    }
  };
  take(custom_words, kCustomWordWeight);
  take(voice_profile_terms, kVoiceProfileTermWeight);
  take(adaptive_words, kAdaptiveWordWeight);
  return terms;
}

}  // namespace quillora::transcription
