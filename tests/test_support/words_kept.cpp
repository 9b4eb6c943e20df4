#include "test_support/words_kept.h"

#include <algorithm>

#include "text/language_words.h"
#include "text/unicode_text.h"

namespace quillora::test_support {

namespace {

bool holds(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether the written sentence holds the word twice in a row, nothing between the copies
// but white space and the marks of a hesitation ("...", "…", dashes).
bool written_stutter(std::string_view written, std::string_view word) {
  auto hesitation_marks = [](std::string_view marks) {
    for (size_t pos = 0; pos < marks.size();) {
      const UChar32 c = text::next_char(marks, pos);
      if (!(c == '.' || c == 0x2026 || c == '-' || c == 0x2013 || c == 0x2014)) return false;
    }
    return true;
  };
  const auto tokens = text::word_tokens(written);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (text::to_lower(tokens[i].core(written)) != word || !hesitation_marks(tokens[i].trailing(written))) continue;
    size_t j = i + 1;
    while (j < tokens.size() && tokens[j].core_begin == tokens[j].core_end && hesitation_marks(tokens[j].text(written)))
      ++j;
    if (j < tokens.size() && tokens[j].leading(written).empty() && text::to_lower(tokens[j].core(written)) == word)
      return true;
  }
  return false;
}

// Whether the written sentence opens with a question its writer closed inside it:
// Spanish marks where a question begins ("¿Quién es tu hermano?, el vecino más cercano.").
// Such a sentence is a question and its answer, no statement: without its marks the words
// read as one question.
bool opens_with_question(std::string_view written) {
  size_t pos = 0;
  while (pos < written.size()) {
    const UChar32 c = text::next_char(written, pos);
    if (c == 0x00BF) return written.find('?', pos) != std::string_view::npos;  // "¿"
    const bool opening = c == '"' || c == '\'' || c == '(' || c == '[' || c == 0x00AB || c == 0x201C ||
                         c == 0x201E || c == 0x2018 || c == 0x2039 || text::is_white_space(c);
    if (!opening) return false;
  }
  return false;
}

}  // namespace

std::string_view form_name(SentenceForm form) {
  return form == SentenceForm::written ? "as written" : "unpunctuated";
}

std::string sentence_in_form(std::string_view sentence, SentenceForm form) {
  return form == SentenceForm::written ? std::string(sentence) : eval::unpunctuated_form(sentence);
}

SentenceVerdict judge_sentence(std::string_view written, std::string_view said, const ChainRun& run,
                               std::string_view language) {
  SentenceVerdict v;
  v.said = std::string(said);
  v.pasted = run.pasted;
  const auto before = eval::compared_words(said);
  v.diff = eval::diff_words(before, eval::compared_words(run.pasted));
  v.tokens = eval::diff_words(eval::compared_tokens(said), eval::compared_tokens(run.pasted));
  v.words_changed = !v.diff.empty() || !v.tokens.empty();
  v.became_question = !eval::ends_with_question_mark(written) && !opens_with_question(written) &&
                      eval::ends_with_question_mark(run.pasted);
  v.capitalised_inside = eval::capitalised_inside(said, run.pasted);

  const std::string base = text::language_base(language);
  // A hesitation the filler stage exists to remove ("um", "uh", "euh") goes as a whole token
  // ("Uh,", "um"), and so does a stutter's copy: counted apart, as removed. Nothing else
  // is exempt.
  const bool whole_tokens_removed =
      v.tokens.added.empty() && std::all_of(v.tokens.removed.begin(), v.tokens.removed.end(), [&](const std::string& t) {
        const auto words = eval::compared_words(t);
        return !words.empty() &&
               std::all_of(words.begin(), words.end(), [&](const std::string& w) { return holds(v.diff.removed, w); });
      });
  const bool only_removed = v.words_changed && v.diff.added.empty() && !v.diff.removed.empty() && whole_tokens_removed;
  // Each removed word a hesitation or one copy of a stutter of a short function word,
  // written as one in the sentence ("show the the article", "If ... if you had died",
  // "proportional to to... uh"): what the filler stage exists to remove.
  v.fillers_removed = only_removed && std::all_of(v.diff.removed.begin(), v.diff.removed.end(), [&](const std::string& w) {
                        return text::is_hesitation(w, base) ||
                               (text::is_stutter_word(w, base) && written_stutter(written, w));
                      });

  // Which stage did it: each step against the one before.
  std::string previous(said);
  for (const auto& step : run.steps) {
    const auto diff = eval::diff_words(eval::compared_words(previous), eval::compared_words(step.text));
    if (!diff.empty() || !eval::diff_words(eval::compared_tokens(previous), eval::compared_tokens(step.text)).empty()) {
      std::string stage = step.stage;
      if (stage == "filler removal" && (holds(diff.removed, "mean") || holds(diff.removed, "dire")))
        stage = "correction marker";
      v.stages.push_back(stage);
    }
    if (v.became_question && step.stage == "punctuation" && !eval::ends_with_question_mark(previous) &&
        eval::ends_with_question_mark(step.text))
      v.stages.push_back("question rule");
    if (!eval::capitalised_inside(previous, step.text).empty()) v.stages.push_back("capitals (" + step.stage + ")");
    previous = step.text;
  }
  return v;
}

}  // namespace quillora::test_support
