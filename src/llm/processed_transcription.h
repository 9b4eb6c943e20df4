#pragma once

#include <optional>
#include <string>

#include "llm/answer_guard.h"

namespace quillora::llm {

// What the text stages and the language model make of a finished dictation's transcript
// (process_transcription_text): the text to paste, and what the history entry keeps of
// the model's step. The dictation receives it through its text port as it is.
struct ProcessedTranscription {
  std::string text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  // Why the model's answer was not pasted: it is in post_processed_text, and `text` is
  // the dictation as the text stages left it.
  std::optional<SetAsideAnswer> set_aside = std::nullopt;
  bool operator==(const ProcessedTranscription&) const = default;
};

}  // namespace quillora::llm
