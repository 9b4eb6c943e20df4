// Whether a chunked dictation keeps every word at its chunks' seams: prose synthesised word
// by word with espeak-ng (tests/fixtures/spoken, German and Spanish, with words said twice
// in a row that the cuts fall between and into), recorded after a lead of quiet that
// shifts the cut points, cut by the program's own chunk planner and dispatcher,
// transcribed by the real chunk worker with a recogniser that hears a word when at least
// 30, 50, 70 or 90 % of it lies in its audio, and joined by the real session assembly.
//
//   chunk_seams                 20 leads from 0.1 s in steps of 113 ms
//   chunk_seams --leads 5       fewer
//   chunk_seams --show          also prints every run that lost or doubled a word
//   chunk_seams --starts-only   a recogniser that says where words start, not where they end
//
// Prints, per plan and hearing: runs, chunks, spoken words, dropped and doubled words; and
// last always "dropped N doubled M of W words".
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "test_support/chunk_seams.h"

int main(int argc, char** argv) {
  using namespace quillora::test_support;
  CLI::App app{"dropped and doubled words at chunk seams"};
  int leads = 20;
  bool show = false;
  bool starts_only = false;
  std::string fixtures = QUILLORA_SOURCE_DIR "/tests/fixtures/spoken";
  app.add_option("--leads", leads, "leads of quiet before the speech")->check(CLI::Range(1, 200));
  app.add_flag("--show", show, "print the runs that lost or doubled words");
  app.add_flag("--starts-only", starts_only, "the recogniser gives no word ends");
  app.add_option("--fixtures", fixtures, "folder of the prose files");
  CLI11_PARSE(app, argc, argv);

  struct Language {
    std::string code, voice;
  };
  const std::vector<Language> languages{{"de", "de"}, {"es", "es"}};
  const std::vector<double> hearings{0.3, 0.5, 0.7, 0.9};
  uint64_t dropped = 0, doubled = 0, words = 0;
  fmt::print("{:<2} {:<56} {:>5} {:>5} {:>7} {:>7} {:>8} {:>8}\n", "", "plan", "need", "runs", "chunks", "words",
             "dropped", "doubled");
  for (const auto& language : languages) {
    std::string error;
    auto spoken = speak_word_by_word(fixtures + "/" + language.code + ".txt", language.code, language.voice, error);
    if (!spoken) {
      fmt::print(stderr, "{}\n", error);
      return 2;
    }
    fmt::print("{}: {} words, {:.1f} s of speech\n", language.code, spoken->words.size(),
               static_cast<double>(spoken->samples.size()) / 16000.0);
    for (const auto& plan : planned_seams(language.code)) {
      const auto name = fmt::format("{} ({:.2f} s / {} ms)", plan.name, plan.interval_samples / 16000.0,
                                    plan.overlap_samples / 16);
      for (double hearing : hearings) {
        SeamRun sum;
        int runs = 0;
        for (int lead = 0; lead < leads; ++lead) {
          const uint64_t lead_samples = 1600 + static_cast<uint64_t>(lead) * 1808;  // 0.1 s + 113 ms steps
          const auto run = run_seam_session(*spoken, plan, hearing, lead_samples, !starts_only);
          ++runs;
          sum.chunks += run.chunks;
          sum.words += run.words;
          sum.dropped += run.dropped;
          sum.doubled += run.doubled;
          if (show && (run.dropped || run.doubled)) {
            fmt::print("   lead {} ms: dropped {} doubled {}: {}\n", lead_samples / 16, run.dropped, run.doubled,
                       run.text);
            for (const auto& t : run.chunk_texts) fmt::print("     | {}\n", t);
          }
        }
        fmt::print("{:<2} {:<56} {:>4.0f}% {:>5} {:>7} {:>7} {:>8} {:>8}\n", language.code, name, hearing * 100, runs,
                   sum.chunks, sum.words, sum.dropped, sum.doubled);
        std::fflush(stdout);
        dropped += sum.dropped;
        doubled += sum.doubled;
        words += sum.words;
      }
    }
  }
  fmt::print("dropped {} doubled {} of {} words\n", dropped, doubled, words);
  return 0;
}
