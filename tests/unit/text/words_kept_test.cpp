// Real prose nobody here wrote keeps its words through the text stages: every sentence of
// Debian's text packages (up to 5,000 a language), as written and as a recogniser without
// punctuation gives it, with the language's settings and with "auto". The only changes
// allowed are listed in test_support/words_kept.cpp: a hesitation of the dictation's
// language ("um", "uh", "euh", "heu") in lower case, one copy of a stutter of a short
// function word ("the the"), and a self-correction that aligned.
// No statement may become a question, no word be capitalised inside its sentence.
#include <ostream>
#include <string>
#include <vector>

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

class RealProse : public testing::TestWithParam<eval::ProseCorpus> {};

TEST_P(RealProse, KeepsEveryWord) {
  const auto& corpus = GetParam();
  const auto sentences = eval::read_corpus(corpus, kSentences);
  // scripts/install-deps installs the package; a corpus this small means the reader lost it.
  ASSERT_GE(sentences.size(), 300u) << corpus.name << " is not installed or no longer read";

  DictationTextChain chain;
  size_t faults = 0, runs = 0;
  std::string shown;
  for (const std::string& setting : {std::string(corpus.language), std::string("auto")}) {
    for (SentenceForm form : {SentenceForm::written, SentenceForm::unpunctuated}) {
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
    }
  }
  EXPECT_EQ(faults, 0u) << faults << " of " << runs << " runs changed the user's words:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(DebianPackages, RealProse, testing::ValuesIn(eval::debian_prose_corpora()),
                         [](const testing::TestParamInfo<eval::ProseCorpus>& corpus) {
                           std::string name(corpus.param.name);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace quillora::test_support
