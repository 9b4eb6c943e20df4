/*
 * Checks speech profiles from the bottom up: the update of one segment from a dictation's samples
 * and words, the key that names a segment, the JSON file and its reader, and last the chunk plan
 * drawn from the figures. Audio is counted at 16 kHz, so 320 samples make a 20 ms window and the
 * expected rates and pauses can be worked out by hand. Tests that write a profile each own a
 * temporary folder, so no state passes between them.
 */
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/files.h"
#include "test_support/temp_dir.h"
#include "text/voice_profile.h"

namespace quillora::text {
namespace {

using testing::ElementsAre;

std::vector<float> speech(size_t samples) { return std::vector<float>(samples, 0.1f); }

// Loud audio with `windows` silent 20 ms windows in the middle.
std::vector<float> with_gap(size_t windows) {
  // 3200 samples are exactly ten windows, so the gap starts on a window boundary. Starting inside
  // a window would mix loud and silent samples there and leave the gap one whole window short.
  std::vector<float> audio(3200, 0.1f);
  audio.insert(audio.end(), windows * 320, 0.0f);
  audio.insert(audio.end(), 3200, 0.1f);
  return audio;
}

std::string n_words(size_t n) {
  std::string out;
  // The word has two letters so that it earns no preferred term; the file test below relies on
  // this for its empty `preferred_terms` list.
  for (size_t i = 0; i < n; ++i) out += "go ";
  return out;
}

TEST(VoiceProfileUpdate, RateIsSmoothedAfterTheFirstDictation) {
  VoiceProfileSegment record;
  // 96000 samples are 6 s, so 15 words give 150 a minute, and a first dictation sets the average
  // outright.
  update_voice_profile(record, speech(96000), n_words(15), {}, 5);
  EXPECT_EQ(record.sessions_count, 1u);
  EXPECT_FLOAT_EQ(record.avg_words_per_minute, 150.0f);
  EXPECT_EQ(record.last_updated_ms, 5u);
  // Nine words in 6 s are 90 a minute, and the new rate takes a quarter of the weight: 0.75 * 150
  // + 0.25 * 90 = 135.
  update_voice_profile(record, speech(96000), n_words(9), {}, 6);
  EXPECT_FLOAT_EQ(record.avg_words_per_minute, 135.0f);
  EXPECT_EQ(record.sessions_count, 2u);
}

TEST(VoiceProfileUpdate, PausesNeedEightSilentWindows) {
  struct Case {
    std::vector<float> audio;
    float pause;
  };
  // Eight windows are 160 ms, the shortest run that counts; seven leave the average at 0. 319
  // samples are one short of a window, and 3200 silent ones are ten windows, 200 ms.
  const std::vector<Case> cases = {
      {with_gap(7), 0.0f},
      {with_gap(8), 160.0f},
      {std::vector<float>(319, 0.0f), 0.0f},   // too short to scan
      {std::vector<float>(3200, 0.0f), 200.0f},  // a run still open at the end
  };
  for (const auto& c : cases) {
    VoiceProfileSegment record;
    update_voice_profile(record, c.audio, "hello there", {}, 1);
    EXPECT_FLOAT_EQ(record.avg_pause_ms, c.pause) << c.audio.size();
  }
  VoiceProfileSegment record;
  update_voice_profile(record, with_gap(8), "one", {}, 1);
  // Sixteen windows are 320 ms, smoothed with the same weights as the rate, which gives 200 ms.
  update_voice_profile(record, with_gap(16), "two", {}, 1);
  EXPECT_FLOAT_EQ(record.avg_pause_ms, 0.25f * 320 + 0.75f * 160);
}

TEST(VoiceProfileUpdate, NothingChangesWithoutWordsOrSamples) {
  VoiceProfileSegment record;
  update_voice_profile(record, speech(16000), "?! ...", {}, 1);
  update_voice_profile(record, {}, "hello", {}, 1);
  // Both calls share one record, so equality with a default one shows that neither counted a
  // session nor stamped the time.
  EXPECT_EQ(record, VoiceProfileSegment{});
}

TEST(VoiceProfileUpdate, PreferredTermsScoreByShape) {
  VoiceProfileSegment record;
  // Sentence-initial capitals score 1; inner capitals, digits, "_" and "-" score 3;
  // short words, stop words and punctuation never count; custom words add 4 each fold.
  update_voice_profile(record, speech(16000 * 10),
                       "Deploy API_KEY to Docker now. Then kubernetes gpt-4 k8s1 That WHERE cat ... "
                       "Deploy again.\nRestart Docker",
                       {" Figma ", ""}, 1);
  // Docker scores 3 twice, 6 in all; Figma gets 4 as a custom word, trimmed of its spaces, while
  // the empty custom word adds nothing. API_KEY, gpt-4 and k8s1 have 3 each, and Deploy has 1
  // twice. Equal scores are ordered by length, longest first, which is why kubernetes precedes
  // Restart and again.
  EXPECT_THAT(record.preferred_terms,
              ElementsAre("Docker", "Figma", "API_KEY", "gpt-4", "k8s1", "Deploy", "kubernetes", "Restart", "again"));
}

TEST(VoiceProfileUpdate, OnlyTheTwentyFourBestTermsRemain) {
  std::string text;
  // The 30 words are distinct and each holds a digit, so they tie on score and length alone
  // decides which stay. The count of x's runs from 1 to 5 to vary that length.
  for (int i = 0; i < 30; ++i) text += "word" + std::string(static_cast<size_t>(i % 5) + 1, 'x') + std::to_string(i) + " ";
  VoiceProfileSegment record;
  update_voice_profile(record, speech(16000 * 20), text, {}, 1);
  ASSERT_EQ(record.preferred_terms.size(), 24u);
  for (size_t i = 1; i < record.preferred_terms.size(); ++i)
    EXPECT_GE(record.preferred_terms[i - 1].size(), record.preferred_terms[i].size());
}

TEST(VoiceProfileKey, ModelAndLanguageForms) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"  Parakeet-TDT-0.6B-V3 ", "fr-FR", "parakeet-tdt-0.6b-v3:fr"},
      {"m", "", "m:auto"},
      {"m", "  ", "m:auto"},
      {"m", "de", "m:de"},
      {"m", "french", "m:fr"},
      {"m", "EN", "m:EN"},
      {"m", "en-GB", "m:en"},
      {"m", "z", "m:z"},
      {"m", "zh-Hans", "m:zh"},
  };
  // The model is trimmed and lowercased, but the language keeps its case, so "EN" and "en" name
  // different segments. A blank language becomes "auto", and longer forms come down to their first
  // two letters.
  for (const auto& [model, language, key] : cases) EXPECT_EQ(voice_profile_key(model, language), key);
}

TEST(VoiceProfileState, FileRoundTripsWithItsWrittenForm) {
  test_support::TempDir dir;
  ManualClock clock(1000);
  const auto path = dir.path() / "voice_profile.json";
  {
    // This state goes out of scope before the file is loaded again, so the second one can learn of
    // the session only from disk.
    VoiceProfileState state(path, clock);
    ASSERT_TRUE(state.record_session("m", "de", speech(96000), n_words(15), {}));
  }
  const std::string text = *read_file(path);
  // Comparing the whole text fixes the key order, the indentation, the ".0" on whole floats and
  // the lack of a final newline. The 1000 comes from the manual clock.
  EXPECT_EQ(text,
            "{\n  \"sessions_count\": 1,\n  \"avg_words_per_minute\": 150.0,\n  \"avg_pause_ms\": 0.0,\n"
            "  \"preferred_terms\": [],\n  \"last_updated_ms\": 1000,\n  \"segments\": {\n    \"m:de\": {\n"
            "      \"sessions_count\": 1,\n      \"avg_words_per_minute\": 150.0,\n      \"avg_pause_ms\": 0.0,\n"
            "      \"preferred_terms\": [],\n      \"last_updated_ms\": 1000\n    }\n  }\n}");
  VoiceProfileState reloaded(path, clock);
  EXPECT_EQ(reloaded.snapshot().segments.at("m:de").sessions_count, 1u);
  EXPECT_EQ(voice_profile_json_text(reloaded.snapshot()), text);
}

TEST(VoiceProfileFile, ReaderTable) {
  // Unknown keys are skipped, but a repeated field, text after the object or a wrong type refuses
  // the whole file. 4294967296 is 2^32, one more than a 32-bit unsigned count holds, and 1e39 is
  // beyond the range of a float.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {"{\"extra\":[1,{\"x\":2}],\"sessions_count\":2}", true},
      {"{\"last_updated_ms\":null,\"avg_pause_ms\":1}", true},
      {"{\"segments\":{\"a\":{},\"a\":{\"sessions_count\":1}}}", true},  // later map key wins
      {"{\"sessions_count\":1,\"sessions_count\":2}", false},
      {"{\"segments\":{\"a\":{\"avg_pause_ms\":1,\"avg_pause_ms\":1}}}", false},
      {"{} x", false},
      {"{\"sessions_count\":-1}", false},
      {"{\"sessions_count\":4294967296}", false},
      {"{\"avg_words_per_minute\":\"1\"}", false},
      {"{\"avg_words_per_minute\":1e39}", false},
      {"{\"preferred_terms\":[1]}", false},
      {"[]", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(parse_voice_profile(text).has_value(), readable) << text;
  auto later = parse_voice_profile("{\"segments\":{\"a\":{},\"a\":{\"sessions_count\":3}}}");
  EXPECT_EQ(later->segments.at("a").sessions_count, 3u);
}

TEST(VoiceProfileState, AnUnreadableFileIsKeptAsideAndLookupsFallBack) {
  test_support::TempDir dir;
  const auto path = dir.path() / "voice_profile.json";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // state below opens the file.
  std::ofstream(path) << "{\"sessions_count\":1,\"sessions_count\":2}";
  VoiceProfileState state(path);
  EXPECT_EQ(state.snapshot(), VoiceProfile{});
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(state.record_session("m", "de", speech(96000), n_words(15), {}));
  ASSERT_TRUE(state.record_session("other", "fr", speech(96000), "?!", {}));  // inserts an empty segment
  EXPECT_EQ(state.snapshot().segments.at("other:fr").sessions_count, 0u);
  // A segment with no sessions, or none at all, gives the overall figures.
  EXPECT_EQ(state.lookup_segment_of("other", "fr").sessions_count, 1u);
  // No segment has this key, so the rate is the overall one, set by the single dictation that had
  // words.
  EXPECT_EQ(state.lookup_segment_of("never", "de").avg_words_per_minute, 150.0f);
  auto copy = state.lookup_segment("m", "de");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->json["sessions_count"], 1);
}

TEST(VoiceRuntimeAdjustment, ChunkPlanTable) {
  test_support::TempDir dir;
  VoiceProfileState empty(dir.path() / "a.json");
  VoiceProfileState fast(dir.path() / "b.json");
  // 180 words per minute, a 200 ms pause.
  std::vector<float> audio(16000 * 20, 0.1f);
  // The silence starts at window 500 and lasts ten windows, 200 ms. It still counts as speaking
  // time: 60 words over the full 20 s make 180 a minute.
  std::fill(audio.begin() + 160000, audio.begin() + 160000 + 3200, 0.0f);
  ASSERT_TRUE(fast.record_session("parakeet-tdt-0.6b-v3", "de", audio, n_words(60), {}));
  // The `fast` rows below depend on these two figures, so a wrong profile stops the test here
  // instead of showing up as a wrong plan.
  ASSERT_FLOAT_EQ(fast.lookup_segment_of("parakeet-tdt-0.6b-v3", "de").avg_words_per_minute, 180.0f);
  ASSERT_FLOAT_EQ(fast.lookup_segment_of("parakeet-tdt-0.6b-v3", "de").avg_pause_ms, 200.0f);

  const std::string v3 = "parakeet-tdt-0.6b-v3";
  struct Case {
    const VoiceProfileState* profile;
    std::optional<std::string> model;
    std::string language;
    bool enabled;
    std::optional<BackgroundChunkPlan> plan;
  };
  // A null profile and one without sessions give the same plan. For `fast`, the flag changes only
  // the second number, 22720 against 17920. The last row's model and language were not recorded,
  // yet it matches the recorded pair, whose session is the only source of the overall figures.
  const std::vector<Case> cases = {
      {&empty, std::nullopt, "de", true, BackgroundChunkPlan{240000, 24000}},
      {&empty, "parakeet-tdt-0.6b-v3-english", "de", true, std::nullopt},
      {&empty, v3, "fr", true, std::nullopt},
      {&empty, v3, "en", true, std::nullopt},
      {&empty, v3, "en-GB", true, std::nullopt},
      {&empty, v3, "de", true, BackgroundChunkPlan{4080000, 16000}},
      {nullptr, v3, "de", true, BackgroundChunkPlan{4080000, 16000}},
      {&fast, v3, "de", true, BackgroundChunkPlan{224000, 22720}},
      {&fast, v3, "de", false, BackgroundChunkPlan{224000, 17920}},
      {&fast, "parakeet-tdt-0.6b-v3-multilingual", "english", true, BackgroundChunkPlan{224000, 22720}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(voice_runtime_adjustment(c.profile, c.model, c.language, c.enabled), c.plan)
        << c.model.value_or("none") << " " << c.language << " " << c.enabled;
}

}  // namespace
}  // namespace quillora::text
