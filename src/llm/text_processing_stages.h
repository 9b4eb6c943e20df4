#pragma once

#include <memory>

#include "llm/transcription_post_processing.h"

namespace quillora::platform {
class TextLanguageIdentifier;
}
namespace quillora::text {
class DictionaryManager;
}

namespace quillora::llm {

// The text stages of a finished dictation, done by the text-processing subsystem. The
// dictionary manager may be absent (not registered): the dictionary stage then leaves
// the text as it is. With the language "auto", the language-bound rules take the language
// the identifier reads in the text (by default the compact language detector).
class TextProcessingStages final : public PostProcessTextStages {
 public:
  explicit TextProcessingStages(std::shared_ptr<const text::DictionaryManager> dictionary,
                                std::shared_ptr<const platform::TextLanguageIdentifier> language = nullptr);

  std::string convert_chinese_variant(std::string_view text, std::string_view selected_language) override;
  std::string text_language(std::string_view text, std::string_view selected_language) override;
  std::string remove_fillers(std::string_view text, std::string_view language) override;
  std::string fix_punctuation(std::string_view text, context::AppContextCategory category,
                              std::optional<std::span<const float>> audio, std::string_view language,
                              std::string_view dictated) override;
  std::string apply_dictionary_rules(std::string_view text, std::string_view language) override;
  std::optional<std::string> match_voice_snippet(std::string_view text,
                                                 const std::vector<settings::VoiceSnippet>& snippets) override;

 private:
  std::shared_ptr<const text::DictionaryManager> dictionary_;
  std::shared_ptr<const platform::TextLanguageIdentifier> language_;
};

}  // namespace quillora::llm
