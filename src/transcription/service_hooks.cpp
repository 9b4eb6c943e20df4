#include "transcription/service_hooks.h"

#include <algorithm>
#include <set>

#include "core/utf8.h"

namespace quillora::transcription {

namespace {
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}
}  // namespace

std::vector<VocabularyTerm> gather_vocabulary_terms(const std::vector<std::string>& custom_words,
                                                    const std::vector<std::string>& voice_profile_terms,
                                                    const std::vector<std::string>& adaptive_words) {
  std::vector<VocabularyTerm> terms;
  std::set<std::string> seen;
  auto take = [&](const std::vector<std::string>& list, uint32_t weight) {
    for (const auto& raw : list) {
      if (terms.size() >= kMaxVocabularyTerms) return;
      const auto text = trim_ascii(raw);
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
