#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether a language model's answer may take the place of the dictation it was given.
// An answer that refuses, holds none of the dictation's words, leaves out more of them
// than its prompt's kind of rewrite may, talks to the user around the text ("Sure! Here
// is the cleaned-up version:"), adds sentences a clean-up may not add, or comes back in
// another language, is set aside: the dictation is pasted as the text
// stages left it, the answer stays with the history entry, and the user is told why.
// The judging itself is the evaluation tools' (eval/live_answer_check.h); the pipeline
// is handed it as an AnswerJudge.
namespace quillora::llm {

// What the prompt asks of the model, as far as the words it may leave out go.
enum class AnswerMode {
  correction,  // the same words, cleaned up
  email,       // the dictation turned into an email body
  note,        // a note or a short message carrying its facts
  summary,     // a summary: it may condense
  code,        // Voice-to-Code: the words become code
  other,       // a prompt of the user's whose kind is not known
};
std::string_view answer_mode_name(AnswerMode mode);

// The kind of rewrite a prompt asks for, read from its words (English and French): an
// email, a CRM/ATS note or a message, a summary, a clean-up or correction, else other. A
// prompt that asks for a translation ("translate into English", but not "never
// translate") is other whatever else it asks: its answer may change language.
AnswerMode answer_mode_of_prompt(std::string_view prompt);

enum class AnswerFault {
  refusal,         // a refusal or an apology instead of the text
  no_words,        // none of the dictation's words
  dropped_words,   // more of its words, names or numbers left out than the mode allows
  invented_facts,  // numbers the dictation never held (clean-ups only)
  added_content,   // words of the model's own before or after the text: a preamble, a
                   // closing remark, or (clean-ups only) any sentence nobody said
  other_language,  // the answer, or a sentence it adds, in another language
};

struct SetAsideAnswer {
  AnswerFault fault;
  // The words left out or added, as the dictation or the answer writes them (a few); for
  // added content, the added passages, shortened.
  std::vector<std::string> words;
  bool operator==(const SetAsideAnswer&) const = default;
};

// The verdict on one answer: nothing when it may be pasted.
using AnswerJudge =
    std::function<std::optional<SetAsideAnswer>(std::string_view dictation, std::string_view answer, AnswerMode mode)>;

// The runtime error code the notice is told with ("LLM_ANSWER_REFUSED", ...).
std::string_view set_aside_code(AnswerFault fault);
// The notice's text: why the answer was not pasted, with the words it names in quotes.
std::string set_aside_message(const SetAsideAnswer& verdict);

}  // namespace quillora::llm
