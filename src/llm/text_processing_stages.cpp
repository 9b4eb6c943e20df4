/*
 * Connects the post-processing pipeline's stage interface to the free functions of the text
 * subsystem. The methods forward their arguments and keep nothing between calls; the object adds
 * only the dictionary and the language identifier, both shared and read-only. The language from
 * text_language is meant to be handed to the later stages, so that they all go by the same one.
 */
#include "llm/text_processing_stages.h"

#include "text/chinese_conversion.h"
#include "text/dictionary.h"
#include "text/dictionary_manager.h"
#include "text/filler_removal.h"
#include "text/punctuation.h"
#include "platform/text_language.h"
#include "text/voice_snippets.h"

namespace quillora::llm {

// A null identifier is replaced here because text_language dereferences it unchecked. The
// dictionary may stay null.
TextProcessingStages::TextProcessingStages(std::shared_ptr<const text::DictionaryManager> dictionary,
                                           std::shared_ptr<const platform::TextLanguageIdentifier> language)
    : dictionary_(std::move(dictionary)),
      language_(language ? std::move(language) : platform::make_cld2_text_language_identifier()) {}

std::string TextProcessingStages::convert_chinese_variant(std::string_view text, std::string_view selected_language) {
  return text::convert_chinese_variant(text, selected_language);
}

std::string TextProcessingStages::text_language(std::string_view text, std::string_view selected_language) {
  return text::filler_language(text, selected_language, *language_);
}

std::string TextProcessingStages::remove_fillers(std::string_view text, std::string_view language) {
  return text::remove_fillers(text, language);
}

// `text` has already lost its fillers, while `dictated` is the wording before that; no audio means
// judging by text alone.
std::string TextProcessingStages::fix_punctuation(std::string_view text, context::AppContextCategory category,
                                                  std::optional<std::span<const float>> audio,
                                                  std::string_view language, std::string_view dictated) {
  return text::fix_punctuation(text, category, audio, language, dictated);
}

// Passes a plain pointer, null without a dictionary; the member keeps the manager alive during the
// call.
std::string TextProcessingStages::apply_dictionary_rules(std::string_view text, std::string_view language) {
  return text::apply_dictionary_rules(text, dictionary_.get(), language);
}

std::optional<std::string> TextProcessingStages::match_voice_snippet(
    std::string_view text, const std::vector<settings::VoiceSnippet>& snippets) {
  return text::match_voice_snippet(text, snippets);
}

}  // namespace quillora::llm
