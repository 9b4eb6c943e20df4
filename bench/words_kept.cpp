// Whether the text stages keep the words the user said, measured on real prose nobody
// here wrote: sentences from Debian's text packages (fortunes, fortunes-de,
// debian-faq-fr, fortunes-br, fortunes-es, fortunes-it, debian-reference-de,
// debian-reference-es, manpages-de), each run as written and as a
// recogniser without punctuation gives it, through the chain a dictation runs with
// default settings — once in the corpus's language, once with "auto".
//
//   words_kept                         every sentence of every installed corpus
//   words_kept --corpus fortunes-de    one of them
//   words_kept --limit 5000            the first 5,000 sentences of each
//   words_kept --text FILE --language L [--format plain|fortune|html]
//
// Words are compared both as words and as white-space-separated tokens, so a token changed
// inside (".env" joined to the word before it, "3.14" split) is a changed word too, and so
// is any token of marks alone ("cd .", "press ? for help", "a ; runs", "Si .. apparaît")
// glued to the word before it.
//
// Prints, per corpus, setting and form: sentences, sentences whose words changed, how many
// of those changed only inside tokens (the words alone equal), how many only lost a
// hesitation the filler stage exists to remove ("um", "uh", "euh": removed, not a
// change), statements given a "?", words capitalised inside a sentence, the sentences
// not kept, and how many of the questions written with "?" still end with one ("asked
// kept": what the question rule finds once the marks are gone); then per stage the count
// and three examples, the chain's speed, and last always "changed N of M sentences" (N:
// every change but those hesitations).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "eval/prose_corpus.h"
#include "test_support/dictation_text_chain.h"
#include "test_support/words_kept.h"
#include "text/dictionary.h"

namespace {

using namespace quillora;
using test_support::SentenceForm;

struct StageTally {
  size_t count = 0;
  std::vector<std::string> examples;
};

struct Totals {
  size_t sentences = 0;
  size_t not_kept = 0;
  size_t runs = 0;
  double seconds = 0;
  double first_run_ms = -1;  // the first sentence through a cold chain
  std::map<std::string, StageTally> stages;
};

void measure(const std::string& name, const std::string& language, const std::vector<std::string>& sentences,
             test_support::DictationTextChain& chain, size_t examples, Totals& totals) {
  for (const std::string& setting : {language, std::string("auto")}) {
    for (SentenceForm form : {SentenceForm::written, SentenceForm::unpunctuated}) {
      size_t changed = 0, in_tokens = 0, removed = 0, questions = 0, capitals = 0, not_kept = 0;
      size_t written_questions = 0, questions_kept = 0;
      for (const auto& sentence : sentences) {
        const std::string said = test_support::sentence_in_form(sentence, form);
        const auto start = std::chrono::steady_clock::now();
        const auto run = chain.run(said, setting);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (totals.runs == 0) totals.first_run_ms = seconds * 1000;
        totals.seconds += seconds;
        ++totals.runs;
        const auto v = test_support::judge_sentence(sentence, said, run, language);
        changed += v.words_changed;
        in_tokens += v.diff.empty() && !v.tokens.empty();
        removed += v.words_changed && v.fillers_removed;
        questions += v.became_question;
        if (eval::ends_with_question_mark(sentence)) {
          ++written_questions;
          questions_kept += eval::ends_with_question_mark(run.pasted);
        }
        capitals += !v.capitalised_inside.empty();
        if (v.kept()) continue;
        ++not_kept;
        for (const auto& stage : v.stages) {
          auto& tally = totals.stages[stage];
          ++tally.count;
          if (tally.examples.size() < examples)
            tally.examples.push_back(fmt::format("[{} {} {}] {:?} → {:?}", name, setting, test_support::form_name(form),
                                                 said, run.pasted));
        }
      }
      const double share = sentences.empty() ? 0.0 : 100.0 * static_cast<double>(changed) / sentences.size();
      fmt::print("{:<19} {:<5} {:<13} {:>9} {:>8} {:>7.2f} % {:>9} {:>8} {:>10} {:>9} {:>9} {:>13}\n", name, setting,
                 test_support::form_name(form), sentences.size(), changed, share, in_tokens, removed, questions,
                 capitals, not_kept, fmt::format("{}/{}", questions_kept, written_questions));
      totals.sentences += sentences.size();
      totals.not_kept += not_kept;
    }
  }
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("words_kept: whether the text stages keep the words of real prose");
  std::string text_file, language = "en", corpus_name, format = "plain";
  size_t limit = 0, examples = 3;
  app.add_option("--text", text_file, "measure this text file instead of the corpora");
  app.add_option("--language", language, "the dictation language of --text");
  app.add_option("--format", format, "the format of --text: plain, fortune or html")
      ->check(CLI::IsMember({"plain", "fortune", "html"}));
  app.add_option("--corpus", corpus_name, "only this corpus (fortunes, fortunes-de, …)");
  app.add_option("--limit", limit, "sentences per corpus (every sentence unless given)")
      ->check(CLI::Range(size_t{1}, SIZE_MAX));
  app.add_option("--examples", examples, "examples per stage");
  CLI11_PARSE(app, argc, argv);

  test_support::DictationTextChain chain;
  // The program compiles the built-in term patterns in the background at start, seconds
  // before a first dictation: the first sentence below shows what is left on its road.
  text::prepare_builtin_term_rules();
  (void)text::builtin_term_rules();
  Totals totals;
  fmt::print("{:<19} {:<5} {:<13} {:>9} {:>8} {:>9} {:>9} {:>8} {:>10} {:>9} {:>9} {:>13}\n", "corpus", "set", "form",
             "sentences", "changed", "%", "in tokens", "removed", "questions", "capitals", "not kept", "asked kept");
  if (!text_file.empty()) {
    const auto text = read_text(text_file);
    if (!text) {
      fmt::print(stderr, "words_kept: cannot read {}\n", text_file);
      fmt::print("changed 0 of 0 sentences\n");
      return 2;
    }
    const auto kind = format == "html" ? eval::ProseFormat::html
                      : format == "fortune" ? eval::ProseFormat::fortune
                                            : eval::ProseFormat::plain;
    measure("text", language, eval::prose_sentences(*text, kind, limit == 0 ? SIZE_MAX : limit), chain, examples, totals);
  } else {
    for (const auto& corpus : eval::debian_prose_corpora()) {
      if (!corpus_name.empty() && corpus.name != corpus_name) continue;
      const auto sentences = eval::read_corpus(corpus, limit == 0 ? SIZE_MAX : limit);
      if (sentences.empty()) {
        fmt::print("{:<19} not installed (scripts/install-deps installs it)\n", corpus.name);
        continue;
      }
      measure(std::string(corpus.name), std::string(corpus.language), sentences, chain, examples, totals);
    }
  }

  fmt::print("\nper stage (sentences not kept; a sentence may count for two stages):\n");
  for (const auto& [stage, tally] : totals.stages) {
    fmt::print("  {:<28} {}\n", stage, tally.count);
    for (const auto& e : tally.examples) fmt::print("      {}\n", e);
  }
  if (totals.runs > 0)
    fmt::print("\nchain speed: {:.0f} sentences/s ({} runs, {:.2f} s)\n",
               static_cast<double>(totals.runs) / std::max(totals.seconds, 1e-9), totals.runs, totals.seconds);
  if (totals.first_run_ms >= 0) fmt::print("first sentence (cold chain): {:.1f} ms\n", totals.first_run_ms);
  fmt::print("changed {} of {} sentences\n", totals.not_kept, totals.sentences);
  return 0;
}
