#pragma once

#include <optional>
#include <string_view>

#include "eval/live_answer_words.h"
#include "llm/answer_guard.h"
#include "platform/text_language.h"

namespace quillora::eval::live_answer {

// What a live answer adds: the sentences and lines at its start and its end that hold
// (almost) none of the dictation's words (`said`) and that its mode does not allow, named
// (see judge_live_answer, eval/live_answer_check.h).
std::optional<llm::SetAsideAnswer> judge_additions(std::string_view dictation, const Words& said,
                                                   std::string_view answer, llm::AnswerMode mode,
                                                   const platform::TextLanguageIdentifier* language);

}  // namespace quillora::eval::live_answer
