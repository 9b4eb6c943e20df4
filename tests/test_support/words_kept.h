#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eval/prose_corpus.h"
#include "test_support/dictation_text_chain.h"

// Whether the text stages kept the words of a sentence: the chain's run judged against
// what was said: the hesitations removed, and the stage that made any other change.
namespace quillora::test_support {

enum class SentenceForm {
  written,        // as written, punctuation and case included
  unpunctuated,   // as a recogniser without punctuation gives it
};
std::string_view form_name(SentenceForm form);
std::string sentence_in_form(std::string_view sentence, SentenceForm form);

struct SentenceVerdict {
  std::string said;      // the sentence in the form run
  std::string pasted;    // what reached the field
  eval::WordDiff diff;   // said → pasted, as words
  eval::WordDiff tokens; // said → pasted, as white-space-separated tokens (".env", "3.14")
  bool words_changed = false;  // a word or a token changed
  // The only changes exempt, what the filler stage exists to remove: hesitations ("um",
  // "uh", "euh", "heu" in their language, in any case) and one copy of a stutter of a short
  // function word written as one ("the the"), each a whole token with its marks.
  bool fillers_removed = false;
  // The sentence as written is no question (it neither ends with "?" nor opens with a
  // question closed inside it, "¿…?, …"), the paste is.
  bool became_question = false;
  std::vector<std::string> capitalised_inside;
  // The first stage that changed a word, added the "?", or capitalised inside the
  // sentence: "custom words", "filler removal", "correction marker", "punctuation",
  // "question rule", "capitals (<stage>)", "dictionary", "smart paste".
  std::vector<std::string> stages;

  bool kept() const { return (!words_changed || fillers_removed) && !became_question && capitalised_inside.empty(); }
};

// `written` is the sentence as written (it tells whether it is a question); `run` is the
// chain's run on `said`; `language` the language the sentence is really in (an "auto"
// run may have read another).
SentenceVerdict judge_sentence(std::string_view written, std::string_view said, const ChainRun& run,
                               std::string_view language);

}  // namespace quillora::test_support
