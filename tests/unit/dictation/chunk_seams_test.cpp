#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/telemetry.h"
#include "dictation/chunk_worker.h"
#include "dictation/session_assembly.h"
#include "platform/fake/fake_text_language.h"
#include "test_support/chunk_seams.h"
#include "unit/dictation/chunk_test_support.h"

namespace quillora::dictation {
namespace {

using transcription::TimedWord;

struct Spoken {
  const char* text;
  double begin, end;  // seconds of the recording
};

// "Werkzeuge" is the word the cuts are placed around.
const std::vector<Spoken> kSentence{{"Wir", 12.40, 12.70},       {"sammeln", 13.00, 13.60}, {"die", 13.70, 13.85},
                                    {"Werkzeuge", 13.95, 14.65}, {"ein", 14.75, 14.95},    {"und", 15.05, 15.25},
                                    {"gehen", 15.35, 15.75},      {"nach", 15.85, 16.05},   {"Hause", 16.15, 16.60}};
constexpr double kRecordingSecs = 17.0;

// What a recogniser hears of `sentence` from `from` to `to` seconds: the words of which at
// least `need` lies there, timed from `from`, with or without their ends.
transcription::TranscriptionOutput heard(const std::vector<Spoken>& sentence, double from, double to, double need,
                                         bool with_ends) {
  transcription::TranscriptionOutput out;
  std::vector<TimedWord> words;
  for (const auto& w : sentence) {
    const double a = std::max(w.begin, from), b = std::min(w.end, to);
    if (b - a < need * (w.end - w.begin)) continue;
    std::optional<float> end;
    if (with_ends) end = static_cast<float>(b - from);
    words.emplace_back(w.text, static_cast<float>(a - from), end);
    if (!out.text.empty()) out.text += ' ';
    out.text += w.text;
  }
  out.words = std::move(words);
  return out;
}

struct Dictation {
  const std::vector<Spoken>* sentence = &kSentence;
  double recording_secs = kRecordingSecs;
  std::string language = "de", reads_as = "de";
};

// A dictation of two chunks through the real worker and assembly: the dispatcher's
// interval cut at `cut` seconds, then the tail as the final chunk, which starts the
// plan's overlap earlier.
std::string dictate(double cut, double overlap, bool v3, double need, bool with_ends, const Dictation& d = {}) {
  constexpr uint64_t kRate = 16000;
  const auto cut_samples = static_cast<uint64_t>(cut * kRate);
  const auto overlap_samples = static_cast<uint64_t>(overlap * kRate);
  auto engine = std::make_shared<chunk_test::ScriptedEngine>();
  engine->script.push_back(heard(*d.sentence, 0, cut, need, with_ends));
  engine->script.push_back(heard(*d.sentence, cut - overlap, d.recording_secs, need, with_ends));

  ChunkingSession session;
  session.chunk_overlap_samples = overlap_samples;
  session.is_parakeet_v3 = v3;
  session.cursor->value = {cut_samples, 1, true};
  chunk_test::ChunkWorkerRig worker(session, engine, d.language, d.reads_as);

  const std::vector<float> recording(static_cast<size_t>(d.recording_secs * kRate), 0.1f);
  worker.send(AudioChunk{std::vector<float>(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(cut_samples)),
                         0, 0.0f, false});
  return worker.assemble(std::span<const float>(recording));
}

// Every word once, wherever the cut falls into "Werkzeuge" (13.95 to 14.65 s), for the
// overlaps the planner gives Parakeet V3 voice profiles and the text-joined plan of a
// model without information, whatever part of a word the recogniser needs to hear it and
// whether or not it says where words end.
TEST(ChunkSeams, EveryWordOnceWhereverTheCutFalls) {
  struct Plan {
    const char* name;
    double overlap;
    bool v3;
  };
  const Plan plans[] = {{"v3 920 ms", 0.92, true},
                        {"v3 1000 ms", 1.0, true},
                        {"v3 1280 ms", 1.28, true},
                        {"text-joined 1500 ms", 1.5, false}};
  const std::pair<const char*, double> cuts[] = {
      {"before the word", 13.90}, {"in its first half", 14.10}, {"in its second half", 14.50}, {"after it", 14.70}};
  const std::string expected = "Wir sammeln die Werkzeuge ein und gehen nach Hause";
  for (const auto& plan : plans)
    for (const auto& [where, cut] : cuts)
      for (double need : {0.3, 0.5, 0.7, 0.9})
        for (bool with_ends : {true, false})
          EXPECT_EQ(dictate(cut, plan.overlap, plan.v3, need, with_ends), expected)
              << plan.name << ", cut " << where << ", " << need * 100 << " % heard"
              << (with_ends ? "" : ", starts only");
}

// Both copies of a word said twice, wherever the cut falls: every 400 samples from before
// the first copy to after the second, in English, German and a dictation whose language is
// detected, for the overlaps of Parakeet V3 voice profiles and the text-joined plan.
TEST(ChunkSeams, AWordSaidTwiceKeepsBothCopiesWhereverTheCutFalls) {
  const std::vector<Spoken> english{{"By", 12.20, 12.40}, {"noon", 12.50, 12.85}, {"he", 12.95, 13.20},
                                    {"had", 13.337, 13.668}, {"had", 13.709, 14.039}, {"enough", 14.10, 14.44},
                                    {"of", 14.50, 14.62},   {"it.", 14.68, 14.84}};
  const std::vector<Spoken> german{{"Im", 12.40, 12.55},      {"Jahr", 12.65, 12.95}, {"Zwanzig", 13.35, 13.80},
                                   {"zwanzig", 13.85, 14.30}, {"ist", 14.37, 14.55},  {"vorbei.", 14.63, 15.05}};
  struct Case {
    const char* language;
    const char* reads_as;
    const std::vector<Spoken>* sentence;
    std::string expected;
  };
  const Case cases[] = {{"en", "en", &english, "By noon he had had enough of it."},
                        {"de", "de", &german, "Im Jahr Zwanzig zwanzig ist vorbei."},
                        {"auto", "en", &english, "By noon he had had enough of it."},
                        {"auto", "de", &german, "Im Jahr Zwanzig zwanzig ist vorbei."}};
  const std::pair<const char*, double> plans[] = {{"v3 700 ms", 0.70}, {"v3 1000 ms", 1.0}, {"v3 1600 ms", 1.6}};
  for (const auto& c : cases) {
    const Dictation d{c.sentence, 16.0, c.language, c.reads_as};
    const double from = (*c.sentence)[2].end, to = (*c.sentence)[5].begin;
    for (const auto& [name, overlap] : plans)
      for (uint64_t cut = static_cast<uint64_t>(from * 16000); cut <= static_cast<uint64_t>(to * 16000); cut += 400)
        for (double need : {0.3, 0.6, 0.9})
          for (bool with_ends : {true, false})
            EXPECT_EQ(dictate(static_cast<double>(cut) / 16000.0, overlap, true, need, with_ends, d), c.expected)
                << c.language << ", " << name << ", cut at sample " << cut << ", " << need * 100 << " % heard"
                << (with_ends ? "" : ", starts only");
    for (double cut : {(*c.sentence)[3].begin + 0.1, (*c.sentence)[4].begin + 0.1})
      EXPECT_EQ(dictate(cut, 1.5, false, 0.5, true, d), c.expected) << c.language << ", text-joined, cut at " << cut;
  }
}

// The speech of the benchmark (bench/chunk_seams.cpp), fewer leads: German and Spanish
// prose spoken word by word (words said twice in a row among it), every plan, 30, 50, 70
// and 90 % of a word needed to hear it, a
// recogniser that says where words end and one that does not. One case per language and
// plan, so that each stays short under the sanitizers.
class ChunkSeamSweep : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

TEST_P(ChunkSeamSweep, NoWordDroppedOrDoubledOnSynthesisedSpeech) {
  using namespace test_support;
  const auto [language, plan_index] = GetParam();
  std::string error;
  const auto spoken = speak_word_by_word(std::string(QUILLORA_FIXTURE_DIR) + "/spoken/" + language + ".txt",
                                         language, language, error);
  ASSERT_TRUE(spoken) << error;
  const auto plans = planned_seams(language);
  ASSERT_EQ(plans.size(), 6u);
  const auto& plan = plans[plan_index];
  for (double need : {0.3, 0.5, 0.7, 0.9})
    for (uint64_t lead : {1600u, 5200u, 9000u, 12800u})
      for (bool with_ends : {true, false}) {
        const auto run = run_seam_session(*spoken, plan, need, lead, with_ends);
        EXPECT_EQ(run.dropped + run.doubled, 0u)
            << language << ", " << plan.name << ", " << need * 100 << " % heard, lead " << lead / 16 << " ms"
            << (with_ends ? "" : ", starts only") << ": dropped " << run.dropped << " doubled " << run.doubled
            << ": " << run.text;
      }
}

INSTANTIATE_TEST_SUITE_P(EveryPlan, ChunkSeamSweep,
                         ::testing::Combine(::testing::Values("de", "es"), ::testing::Range<size_t>(0, 6)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param)) + "_plan" +
                                  std::to_string(std::get<1>(test.param));
                         });

// The benchmark's dense texts of words said twice (fewer leads and starts): English
// dictated with the language detected and German, on the plans of Parakeet V3 voice
// profiles, whose interval cuts fall inside speech, into either copy or between them.
class RepeatSeamSweep : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

TEST_P(RepeatSeamSweep, BothCopiesOfEveryRepeatSurvive) {
  using namespace test_support;
  const auto [file, plan_index] = GetParam();
  const bool english = std::string(file) == "repeats-en";
  const std::string language = english ? "auto" : "de";
  std::string error;
  const auto spoken = speak_word_by_word(std::string(QUILLORA_FIXTURE_DIR) + "/spoken/" + file + ".txt", language,
                                         english ? "en" : "de", error);
  ASSERT_TRUE(spoken) << error;
  const auto plans = planned_seams(language);
  ASSERT_GT(plans.size(), plan_index);
  const auto& plan = plans[plan_index];
  ASSERT_TRUE(plan.v3 && plan.interval_samples < spoken->samples.size()) << plan.name;
  uint64_t cuts_into_copies = 0;
  const auto firsts = repeated_words(spoken->words);
  for (double need : {0.3, 0.9})
    for (uint64_t lead = 1600; lead < 24000; lead += 2800)
      for (bool with_ends : {true, false}) {
        const auto run = run_seam_session(*spoken, plan, need, lead, with_ends);
        EXPECT_EQ(run.dropped + run.doubled, 0u)
            << file << ", " << plan.name << ", " << need * 100 << " % heard, lead " << lead << " samples"
            << (with_ends ? "" : ", starts only") << ": dropped " << run.dropped << " doubled " << run.doubled
            << ": " << run.text;
        for (const int64_t cut : run.overlap_cuts)
          for (const size_t i : firsts)
            cuts_into_copies += cut >= static_cast<int64_t>(spoken->words[i].begin) &&
                                cut < static_cast<int64_t>(spoken->words[i + 1].end);
      }
  EXPECT_GT(cuts_into_copies, 0u) << "no cut fell into a word said twice";
}

INSTANTIATE_TEST_SUITE_P(VoiceProfilePlans, RepeatSeamSweep,
                         ::testing::Combine(::testing::Values("repeats-en", "repeats-de"), ::testing::Range<size_t>(0, 4)),
                         [](const auto& test) {
                           std::string name = std::get<0>(test.param);
                           name.erase(name.find('-'), 1);
                           return name + "_plan" + std::to_string(std::get<1>(test.param));
                         });

}  // namespace
}  // namespace quillora::dictation
