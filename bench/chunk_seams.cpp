// Whether a chunked dictation keeps every word at its chunks' seams: prose synthesised word
// by word with espeak-ng (tests/fixtures/spoken, German and Spanish, with words said twice
// in a row that the cuts fall between and into), recorded after a lead of quiet that
// shifts the cut points, cut by the program's own chunk planner and dispatcher,
// transcribed by the real chunk worker with a recogniser that hears a word when at least
// 30, 50, 70 or 90 % of it lies in its audio, and joined by the real session assembly.
//
// Then dense texts of words said twice in a row (repeats-en dictated with the language
// detected, repeats-de in German) on the Parakeet V3 plans that cut inside speech: the
// lead moves in steps of 400 samples over 1.4 s, so that every cut moves over that much
// speech, through both copies of the repeats it meets and the gap between them, and the
// speech starts from later words on to move the cuts further (4 starts 1.4 s apart).
//
//   chunk_seams                     20 leads from 0.1 s in steps of 113 ms; 56 leads of
//                                   the repeats from 0.1 s in steps of 400 samples
//   chunk_seams --leads 5           fewer
//   chunk_seams --repeat-leads 10   fewer leads of the repeats (the same steps)
//   chunk_seams --rotations 2       fewer starts of the repeats' speech
//   chunk_seams --show              also prints every run that lost or doubled a word
//   chunk_seams --starts-only       a recogniser that says where words start, not where they end
//
// Prints, per plan and hearing: runs, chunks, spoken words, dropped and doubled words; for
// the repeats also the cuts that fell into a first copy, between the copies and into a
// second copy, and how many copies the cuts crossed in steps of at most 400 samples from
// their first sample to their last ("swept", of the copies any cut fell into); and last
// always "dropped N doubled M of W words".
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "test_support/chunk_seams.h"

int main(int argc, char** argv) {
  using namespace quillora::test_support;
  CLI::App app{"dropped and doubled words at chunk seams"};
  int leads = 20;
  int repeat_leads = 56;
  int rotations = 4;
  bool show = false;
  bool starts_only = false;
  std::string fixtures = QUILLORA_SOURCE_DIR "/tests/fixtures/spoken";
  app.add_option("--leads", leads, "leads of quiet before the speech")->check(CLI::Range(1, 200));
  app.add_option("--repeat-leads", repeat_leads, "leads of quiet before the repeats, 400 samples apart")
      ->check(CLI::Range(0, 56));
  app.add_option("--rotations", rotations, "starts of the repeats' speech, 1.4 s apart")->check(CLI::Range(1, 40));
  app.add_flag("--show", show, "print the runs that lost or doubled words");
  app.add_flag("--starts-only", starts_only, "the recogniser gives no word ends");
  app.add_option("--fixtures", fixtures, "folder of the prose files");
  CLI11_PARSE(app, argc, argv);

  struct Language {
    std::string code, voice, file;
  };
  const std::vector<Language> languages{{"de", "de", "de"}, {"es", "es", "es"}};
  const std::vector<double> hearings{0.3, 0.5, 0.7, 0.9};
  uint64_t dropped = 0, doubled = 0, words = 0;
  fmt::print("{:<2} {:<56} {:>5} {:>5} {:>7} {:>7} {:>8} {:>8}\n", "", "plan", "need", "runs", "chunks", "words",
             "dropped", "doubled");
  for (const auto& language : languages) {
    std::string error;
    auto spoken = speak_word_by_word(fixtures + "/" + language.file + ".txt", language.code, language.voice, error);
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

  // The repeats: where every cut falls, and whether both copies survive it.
  constexpr int64_t kStep = 400;
  const std::vector<Language> repeats{{"auto", "en", "repeats-en"}, {"de", "de", "repeats-de"}};
  fmt::print("\n{:<4} {:<54} {:>5} {:>5} {:>7} {:>7} {:>8} {:>8} {:>7} {:>7} {:>7} {:>9}\n", "", "plan", "need",
             "runs", "chunks", "words", "dropped", "doubled", "in 1st", "between", "in 2nd", "swept");
  for (const auto& language : repeats) {
    if (repeat_leads == 0) break;
    std::string error;
    auto spoken = speak_word_by_word(fixtures + "/" + language.file + ".txt", language.code, language.voice, error);
    if (!spoken) {
      fmt::print(stderr, "{}\n", error);
      return 2;
    }
    // The same speech from later words on: every `rotation` moves the cuts another 1.4 s
    // (the leads' reach) through the speech.
    std::vector<SpokenText> variants;
    for (int r = 0; r < rotations; ++r) {
      const uint64_t from = static_cast<uint64_t>(r) * 22400;
      size_t first = 0;
      while (first < spoken->words.size() && spoken->words[first].begin < from) ++first;
      if (first == spoken->words.size()) break;
      const uint64_t at = spoken->words[first].begin;
      SpokenText v;
      v.language = spoken->language;
      v.samples.assign(spoken->samples.begin() + static_cast<std::ptrdiff_t>(at), spoken->samples.end());
      for (size_t i = first; i < spoken->words.size(); ++i)
        v.words.push_back({spoken->words[i].text, spoken->words[i].begin - at, spoken->words[i].end - at});
      variants.push_back(std::move(v));
    }
    const auto firsts = repeated_words(spoken->words);
    fmt::print("{} ({}): {} words, {} said twice, {:.1f} s of speech\n", language.file, language.code,
               spoken->words.size(), firsts.size(), static_cast<double>(spoken->samples.size()) / 16000.0);
    for (const auto& plan : planned_seams(language.code)) {
      // Only plans with an interval cut inside speech.
      if (!plan.v3 || plan.interval_samples >= spoken->samples.size()) continue;
      const auto name = fmt::format("{} ({:.2f} s / {} ms)", plan.name, plan.interval_samples / 16000.0,
                                    plan.overlap_samples / 16);
      for (double hearing : hearings) {
        SeamRun sum;
        int runs = 0;
        uint64_t in_first = 0, between = 0, in_second = 0;
        std::map<size_t, std::vector<int64_t>> offsets;  // by spoken word: the cuts inside it
        for (const auto& variant : variants)
        for (int lead = 0; lead < repeat_leads; ++lead) {
          const uint64_t lead_samples = 1600 + static_cast<uint64_t>(lead) * kStep;
          const auto run = run_seam_session(variant, plan, hearing, lead_samples, !starts_only);
          // Cuts on the clock of the whole speech.
          const int64_t shift = static_cast<int64_t>(spoken->words[spoken->words.size() - variant.words.size()].begin);
          ++runs;
          sum.chunks += run.chunks;
          sum.words += run.words;
          sum.dropped += run.dropped;
          sum.doubled += run.doubled;
          for (const int64_t variant_cut : run.overlap_cuts)
            for (const size_t i : firsts) {
              const int64_t cut = variant_cut + shift;
              const auto& a = spoken->words[i];
              const auto& b = spoken->words[i + 1];
              const auto begin_a = static_cast<int64_t>(a.begin), end_a = static_cast<int64_t>(a.end);
              const auto begin_b = static_cast<int64_t>(b.begin), end_b = static_cast<int64_t>(b.end);
              if (cut >= begin_a && cut < end_a) {
                ++in_first;
                offsets[i].push_back(cut - begin_a);
              } else if (cut >= end_a && cut < begin_b) {
                ++between;
              } else if (cut >= begin_b && cut < end_b) {
                ++in_second;
                offsets[i + 1].push_back(cut - begin_b);
              }
            }
          if (show && (run.dropped || run.doubled)) {
            fmt::print("   lead {} samples: dropped {} doubled {}: {}\n", lead_samples, run.dropped, run.doubled,
                       run.text);
            for (const auto& t : run.chunk_texts) fmt::print("     | {}\n", t);
          }
        }
        // A copy is swept when the cuts inside it lie at most kStep apart, from its first
        // sample to its last.
        size_t swept = 0;
        for (auto& [word, at] : offsets) {
          std::sort(at.begin(), at.end());
          const auto length = static_cast<int64_t>(spoken->words[word].end - spoken->words[word].begin);
          bool whole = at.front() <= kStep && length - at.back() <= kStep;
          for (size_t k = 1; k < at.size() && whole; ++k) whole = at[k] - at[k - 1] <= kStep;
          swept += whole;
        }
        fmt::print("{:<4} {:<54} {:>4.0f}% {:>5} {:>7} {:>7} {:>8} {:>8} {:>7} {:>7} {:>7} {:>4} of {:>2}\n",
                   language.code, name, hearing * 100, runs, sum.chunks, sum.words, sum.dropped, sum.doubled, in_first,
                   between, in_second, swept, offsets.size());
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
