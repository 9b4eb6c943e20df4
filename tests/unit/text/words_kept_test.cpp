// Real prose nobody here wrote keeps its words through the text stages: every sentence of
// Debian's text packages (up to 5,000 a language here; bench/words_kept runs them whole),
// as written and as a recogniser without punctuation gives it, with the language's
// settings and with "auto". The only changes exempt are what the filler stage exists to
// remove: a hesitation ("um", "uh", "euh", "heu") and a stutter's copy ("the the"); no statement may become a question, no word be
// capitalised inside its sentence.
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "eval/prose_corpus.h"
#include "test_support/dictation_text_chain.h"
#include "test_support/words_kept.h"

namespace quillora::eval {
// The test's name shows the corpus by its package.
void PrintTo(const ProseCorpus& corpus, std::ostream* out) { *out << corpus.name; }
}  // namespace quillora::eval

namespace quillora::test_support {
namespace {

constexpr size_t kSentences = 5000;
constexpr size_t kShownFaults = 15;

// One corpus in one setting (the corpus's language or "auto") and one form a test, so that
// each stays well inside the per-test limit under the sanitizers.
struct ProseRun {
  eval::ProseCorpus corpus;
  bool auto_language = false;
  SentenceForm form = SentenceForm::written;
};

void PrintTo(const ProseRun& run, std::ostream* out) {
  *out << run.corpus.name << ", " << (run.auto_language ? "auto" : run.corpus.language) << ", " << form_name(run.form);
}

class RealProse : public testing::TestWithParam<ProseRun> {};

TEST_P(RealProse, KeepsEveryWord) {
  const auto& [corpus, auto_language, form] = GetParam();
  const auto sentences = eval::read_corpus(corpus, kSentences);
  // scripts/install-deps installs the package; a corpus this small means the reader lost it.
  ASSERT_GE(sentences.size(), 300u) << corpus.name << " is not installed or no longer read";

  const std::string setting = auto_language ? std::string("auto") : std::string(corpus.language);
  DictationTextChain chain;
  size_t faults = 0, runs = 0;
  std::string shown;
  for (const auto& sentence : sentences) {
    const std::string said = sentence_in_form(sentence, form);
    const auto verdict = judge_sentence(sentence, said, chain.run(said, setting), corpus.language);
    ++runs;
    if (verdict.kept()) continue;
    if (++faults <= kShownFaults) {
      std::string stages;
      for (const auto& s : verdict.stages) stages += (stages.empty() ? "" : ", ") + s;
      shown += "  [" + setting + ", " + std::string(form_name(form)) + "] \"" + said + "\"\n    → \"" +
               verdict.pasted + "\" (" + stages + ")\n";
    }
  }
  EXPECT_EQ(faults, 0u) << faults << " of " << runs << " runs changed the user's words:\n" << shown;
}

std::vector<ProseRun> prose_runs() {
  std::vector<ProseRun> runs;
  for (const auto& corpus : eval::debian_prose_corpora())
    for (bool auto_language : {false, true})
      for (SentenceForm form : {SentenceForm::written, SentenceForm::unpunctuated})
        runs.push_back({corpus, auto_language, form});
  return runs;
}

// The verdict compares inside tokens: words that stay the same but join or change a
// token (".env" glued to the word before it, "3.14" made "3 14") are changed words, and so
// is a mark standing alone glued to the word before it; a hesitation removed with its
// comma and a stutter's copy pass.
TEST(SentenceVerdict, ATokenChangedInsideIsAChangedWord) {
  struct Case {
    const char* said;
    const char* pasted;
    bool kept;
    const char* stage;
  };
  const Case cases[] = {
      {"open the .env file", "Open the.env file.", false, "punctuation"},
      {"pi is 3.14 today", "Pi is 3 14 today.", false, "punctuation"},
      {"we use node.js here", "We use node. js here.", false, "punctuation"},
      {"open the .env file", "Open the .env file.", true, ""},
      {"it's done , ok", "It's done, ok", false, "punctuation"},
      {"separated by a ; run", "Separated by a; run.", false, "punctuation"},
      // A hesitation or a stutter's copy the filler stage exists to remove is counted apart.
      {"show the the article", "Show the article.", true, ""},
      {"so, um, we ship", "So, we ship.", true, ""},
      {"Uh, no... Status is fine", "No... Status is fine.", true, ""},
      {"so, like, we ship", "So, we ship.", false, "punctuation"},
  };
  for (const auto& c : cases) {
    ChainRun run{c.pasted, "en", {{"custom words", c.said}, {"punctuation", c.pasted}}};
    const auto verdict = judge_sentence(c.said, c.said, run, "en");
    EXPECT_EQ(verdict.kept(), c.kept) << c.said << " → " << c.pasted;
    if (!c.kept) {
      EXPECT_EQ(verdict.stages, std::vector<std::string>{c.stage}) << c.said;
    }
  }
}

// A statement given a "?" is a change; a question kept, or a sentence that opens with a
// question its writer closed inside it (Spanish marks where one begins), is not.
TEST(SentenceVerdict, AStatementMadeAQuestion) {
  struct Case {
    const char* written;
    const char* pasted;
    bool became_question;
  };
  const Case cases[] = {
      {"Do it now.", "Do it now?", true},
      {"What PLANET is this!", "What planet is this?", true},
      {"Is it done?", "Is it done?", false},
      {"Is it done?", "Is it done.", false},
      {"\u00bfQui\u00e9n es tu hermano?, el vecino m\u00e1s cercano.",
       "Qui\u00e9n es tu hermano el vecino m\u00e1s cercano?", false},
      {"\u00ab\u00bfVienes?, Ana\u00bb.", "Vienes ana?", false},
      // A question inside a statement leaves the statement one.
      {"Dijo \u00bfvienes?, y se fue.", "Dijo vienes y se fue?", true},
      {"\u00bfVienes ma\u00f1ana. Luego.", "Vienes ma\u00f1ana luego?", true},
  };
  for (const auto& c : cases) {
    const std::string said = eval::unpunctuated_form(c.written);
    ChainRun run{c.pasted, "es", {{"punctuation", c.pasted}}};
    EXPECT_EQ(judge_sentence(c.written, said, run, "es").became_question, c.became_question) << c.written;
  }
}

// Named <package>_<setting>_<form>: fortunes_en_written, fortunes_de_auto_unpunctuated.
INSTANTIATE_TEST_SUITE_P(DebianPackages, RealProse, testing::ValuesIn(prose_runs()),
                         [](const testing::TestParamInfo<ProseRun>& run) {
                           std::string name = fmt::format("{}_{}_{}", run.param.corpus.name,
                                                          run.param.auto_language ? "auto" : run.param.corpus.language,
                                                          run.param.form == SentenceForm::written ? "written"
                                                                                                  : "unpunctuated");
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace quillora::test_support
