#pragma once

#include <functional>

#include "transcription/service_hooks.h"

namespace quillora::text {

// The engine's custom-word stage: the matching of custom_words.h over the terms the
// engine gathered. The user's own custom words keep their spelling rule; voice-profile
// and adaptive terms are learned: they get the case guard and leave the words of the
// language alone but for those they were learned from. `threshold` gives the current
// word_correction_threshold setting.
class CustomWordStage final : public transcription::CustomWordMatcher {
 public:
  explicit CustomWordStage(std::function<double()> threshold);
  std::string apply_custom_words(const std::string& text, std::span<const transcription::VocabularyTerm> terms,
                                 std::string_view language) override;

 private:
  std::function<double()> threshold_;
};

}  // namespace quillora::text
