#include "text/text_stages.h"

#include "text/chinese_conversion.h"
#include "text/dictionary.h"
#include "text/filler_removal.h"
#include "text/punctuation.h"
#include "text/unicode_text.h"
#include "text/voice_snippets.h"

namespace quillora::text {

namespace {
constexpr size_t kMinWordsForPause = 7;
constexpr size_t kMinSamplesForPause = 48000;
}  // namespace

std::optional<std::span<const float>> punctuation_samples(std::string_view text, context::AppContextCategory category,
                                                          std::span<const float> recording) {
  using context::AppContextCategory;
  if (category == AppContextCategory::code || category == AppContextCategory::email ||
      category == AppContextCategory::chat)
    return std::nullopt;
  if (recording.size() < kMinSamplesForPause || split_white_space(text).size() < kMinWordsForPause) return std::nullopt;
  return recording;
}

TextStageResult run_text_stages(std::string_view input, const TextStageInputs& inputs) {
  TextStageResult result;
  std::string text = convert_chinese_variant(input, inputs.selected_language);
  const std::string language = inputs.language_identifier
                                   ? filler_language(text, inputs.selected_language, *inputs.language_identifier)
                                   : std::string(inputs.selected_language);
  const std::string dictated = text;
  text = remove_fillers(text, language);
  text = fix_punctuation(text, inputs.category, punctuation_samples(text, inputs.category, inputs.recording), language,
                         dictated);
  text = apply_dictionary_rules(text, inputs.dictionary, language);
  if (auto expansion = match_voice_snippet(text, inputs.snippets)) {
    result.text = std::move(*expansion);
    result.snippet_matched = true;
    return result;
  }
  result.text = std::move(text);
  return result;
}

}  // namespace quillora::text
