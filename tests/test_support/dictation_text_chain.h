#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "settings/records.h"

// The text stages a dictation runs, in the program's order and with its own code, from
// the recogniser's text to what reaches the field: custom words (the transcription
// run's), then the post-processing stages (Chinese script, fillers, punctuation,
// dictionary, snippets), then smart paste. Each run also tells the text after every stage,
// so a change can be traced to the stage that made it.
namespace quillora::test_support {

struct ChainSetup {
  std::vector<std::string> custom_words;
  std::vector<std::pair<std::string, std::string>> dictionary;  // spoken form → replacement
  std::vector<settings::VoiceSnippet> snippets;
};

struct ChainStep {
  std::string stage;  // "custom words", "filler removal", "punctuation", "dictionary", "smart paste"
  std::string text;   // the text after it
};

struct ChainRun {
  std::string pasted;
  std::string language;  // the language the language-bound rules went by
  std::vector<ChainStep> steps;
};

class DictationTextChain {
 public:
  explicit DictationTextChain(ChainSetup setup = {});
  ~DictationTextChain();
  DictationTextChain(const DictationTextChain&) = delete;
  DictationTextChain& operator=(const DictationTextChain&) = delete;

  // `language` is the settings' dictation language ("en", "fr", "auto"); `before_caret`
  // is the field's text before the caret (empty: an empty field).
  ChainRun run(std::string_view said, std::string_view language,
               context::AppContextCategory where = context::AppContextCategory::document,
               std::string_view before_caret = "");

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quillora::test_support
