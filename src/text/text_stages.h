#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "settings/records.h"

// The deterministic post-processing stages in the pipeline's order: Chinese script
// conversion, filler removal, punctuation, dictionary, voice snippets.
namespace quillora::platform {
class TextLanguageIdentifier;
}

namespace quillora::text {

class DictionaryManager;

// The samples the punctuation stage gets: the recording only when the category is none of
// code, e-mail and chat, the text has at least 7 words and the recording at least 3 s
// (48000 samples); otherwise none.
std::optional<std::span<const float>> punctuation_samples(std::string_view text, context::AppContextCategory category,
                                                          std::span<const float> recording);

struct TextStageInputs {
  std::string_view selected_language;
  context::AppContextCategory category = context::AppContextCategory::unknown;
  std::span<const float> recording;  // 16 kHz mono; empty when not kept
  const DictionaryManager* dictionary = nullptr;
  std::span<const settings::VoiceSnippet> snippets;
  // Reads the language of an "auto" dictation for the language-bound rules; required then.
  const platform::TextLanguageIdentifier* language_identifier = nullptr;
};

struct TextStageResult {
  std::string text;
  bool snippet_matched = false;  // the text is a snippet's expansion
};

TextStageResult run_text_stages(std::string_view text, const TextStageInputs& inputs);

}  // namespace quillora::text
