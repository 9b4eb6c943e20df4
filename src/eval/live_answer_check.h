#pragma once

#include <optional>
#include <string_view>

#include "llm/answer_guard.h"
#include "platform/text_language.h"

// The benchmark's output checks run on a live answer: the dictation stands for the case
// (its names, numbers and content words are the tracked facts) and the prompt's kind of
// rewrite for the mode. Conservative on purpose: only an answer that would lose the
// dictation is set aside, never a rewrite that keeps its facts.
namespace quillora::eval {

// Set aside, in this order of checks:
// - a refusal or an apology that opens the answer while the dictation has no such words;
// - an answer without any word;
// - for clean-ups, emails, notes and summaries (whose prompts keep the language), with a
//   language identifier: an answer surely in a language the dictation is not in;
// - sentences or lines at the start or the end of the answer that hold (almost) none of
//   the dictation's words: for clean-ups, any such passage, since a clean-up adds
//   nothing; for the other kinds (an email may add its greeting and closing, a note its
//   labels), only a passage that talks to the user about the rewrite ("Sure! Here is
//   the cleaned-up version:", "Let me know if you would like any changes.") or one
//   surely in another language;
// - for code and unknown prompts nothing else;
// - an answer that keeps none of the dictation's names, numbers and content words;
// - for clean-ups: an answer that is the dictation cut short, that leaves out a name or a
//   number (unless the speaker corrected themselves), that leaves out more than a third
//   of the content words, or that adds numbers the dictation never held, as digits or
//   words;
// - for emails (shaped as one; else as a clean-up) more than half of the content words
//   left out, for notes, messages and summaries (which condense) more than three quarters.
// Content words are the metric words that are not short words, fillers, spoken
// punctuation or number words; a word counts as kept when the answer holds it, a close
// spelling of it, or it joined with its neighbour.
std::optional<llm::SetAsideAnswer> judge_live_answer(std::string_view dictation, std::string_view answer,
                                                     llm::AnswerMode mode,
                                                     const platform::TextLanguageIdentifier* language = nullptr);

}  // namespace quillora::eval
