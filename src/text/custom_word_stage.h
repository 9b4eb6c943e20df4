#pragma once

#include <functional>

#include "text/custom_words.h"
#include "transcription/service_hooks.h"

namespace quillora::text {

// The engine's custom-word stage: the matching of custom_words.h over the terms the
// engine gathered. The user's own custom words keep their spelling rule; voice-profile
// and adaptive terms are learned: they get the case guard, always replace the forms they
// were learned from, and leave the words and names of every word list, and the names the
// user dictated before, alone. `threshold` gives the current word_correction_threshold
// setting; `dictated_names` asks the user's past dictations (none: no name is known).
class CustomWordStage final : public transcription::CustomWordMatcher {
 public:
  explicit CustomWordStage(std::function<double()> threshold, DictatedNames dictated_names = {});
  std::string apply_custom_words(const std::string& text, std::span<const transcription::VocabularyTerm> terms,
                                 std::string_view language) override;

 private:
  std::function<double()> threshold_;
  DictatedNames dictated_names_;
};

}  // namespace quillora::text
