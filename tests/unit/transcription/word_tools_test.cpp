#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transcription/chunk_text.h"
#include "transcription/first_pass_assessment.h"
#include "transcription/wav_encoding.h"
#include "transcription/word_measures.h"

namespace quillora::transcription {
namespace {

using Words = std::vector<std::string>;

TEST(WordMeasures, NormalizedWordsAndPairs) {
  EXPECT_EQ(normalized_words("Don't STOP -- ok!"), (Words{"dont", "stop", "ok"}));
  EXPECT_EQ(normalized_word_pairs("Don't -- ok!").size(), 2u);
  EXPECT_TRUE(normalized_words("\xF0\x9F\x98\x80 ... \xE2\x80\x94").empty());  // emoji, dots, dash
  // Unicode letters and digits, per-character lower case; U+0130 becomes i + U+0307.
  EXPECT_EQ(normalized_words("\xC3\x89T\xC3\x89 \xC4\xB0stanbul 42\xC2\xB2"),
            (Words{"\xC3\xA9t\xC3\xA9", "i\xCC\x87stanbul", "42\xC2\xB2"}));
  // Every White_Space character separates words, the no-break and ideographic ones too.
  EXPECT_EQ(normalized_words("a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xAF" "d\xC2\x85" "e"),
            (Words{"a", "b", "c", "d", "e"}));
}

TEST(WordMeasures, RepeatedRuns) {
  const std::pair<const char*, bool> cases[] = {
      {"go to the go to the store", true},
      {"a b a b", true},
      {"a a a", false},                       // n must exceed 3
      {"very very alone here", false},        // runs start at 2 words
      {"very very very very", true},
      {"one two three four five six one two three four five six", false},  // runs of 6 are not looked at
      {"x y z w v x y z w v u t", true},      // a run of 5 is
      {"The cat, the CAT sat", true},         // after normalisation
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_repeated_ngram(text), expected) << text;
}

TEST(WordMeasures, SubstantiveWordsMixingScoreAndSimilarity) {
  EXPECT_FALSE(has_substantive_words("1 2 3"));
  EXPECT_FALSE(has_substantive_words("two words"));
  EXPECT_TRUE(has_substantive_words("three real words"));
  EXPECT_TRUE(has_substantive_words("1 2 \xC3\xA9"));

  EXPECT_EQ(function_word_score("le modele is the problem"), 0u);  // five words
  // en = 3 (the, is, of), fr = 4 (je, que, le, pour): 3 - 2 + 4, plus the windows.
  EXPECT_GE(function_word_score("je pense que the model is le best pour of"), 5u);
  EXPECT_EQ(function_word_score("the cat sat by the mat today"), 0u);  // no French marker
  // One French marker: no base score, but the window of "is" (the, is, the around "on")
  // adds 1 for three English words and 1 for the French word right after it.
  EXPECT_EQ(function_word_score("the cat is on the mat today"), 2u);

  EXPECT_EQ(lcs_word_similarity("", ""), 0.0f);
  EXPECT_EQ(lcs_word_similarity("Hello, world", "hello world"), 1.0f);
  EXPECT_FLOAT_EQ(lcs_word_similarity("a b c d", "a x c"), 0.5f);
  EXPECT_FLOAT_EQ(lcs_word_similarity("a x c", "a b c d"), 2.0f / 3.0f);  // not symmetric
}

TEST(StitchChunkTexts, RemovesTheRepeatedLeadingRun) {
  struct Case {
    const char* left;
    const char* right;
    size_t k;
    const char* rest;
    const char* carried;
    size_t removed;
  };
  const Case cases[] = {
      {"we went to the store", "the store and then home", 4, "and then home", "", 2},
      {"we went to the store", "The Store, and then home", 4, "and then home", ",", 2},  // normalised comparison
      {"we went to the store", "to the store", 4, "", "", 3},                            // every word repeated
      {"we went to the store", "store.", 4, "", ".", 1},
      {"we went to the", "the cat", 4, "the cat", "", 0},                                // a lone article does not count
      {"il a dit d", "d accord", 4, "d accord", "", 0},
      {"see you at noon", "noon sharp", 4, "sharp", "", 1},                              // a lone ordinary word does
      {"a b c d e f", "c d e f g", 3, "c d e f g", "", 0},                                // the run is longer than k
      {"a b c d e f", "d e f g", 3, "g", "", 3},
      {"say --", "-- hello", 4, "-- hello", "", 0},                                      // a left word normalising to ""
      {"", "right  text", 4, "right  text", "", 0},                                      // no left word: unchanged
      {"left", "   ", 4, "   ", "", 0},
      {"one two", "three   four", 4, "three   four", "", 0},                              // no match: unchanged
      {"alpha beta", "beta   gamma  delta", 4, "gamma delta", "", 1},                     // the rest joined by single spaces
  };
  for (const auto& c : cases) {
    const ChunkStitch s = stitch_chunk_texts(c.left, c.right, c.k);
    EXPECT_EQ(s.rest, c.rest) << c.left << " | " << c.right;
    EXPECT_EQ(s.carried, c.carried) << c.left << " | " << c.right;
    EXPECT_EQ(s.removed, c.removed) << c.left << " | " << c.right;
  }
}

// A join adds the carried marks only where the text before has none of its own.
TEST(StitchChunkTexts, AppendKeepsTheMarksOfRemovedWords) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  };
  const Case cases[] = {
      {"we went to the station", "station, then we left", "we went to the station, then we left"},
      {"we went to the station.", "station, then we left", "we went to the station. then we left"},
      {"we went to the station", "the station.", "we went to the station."},
      {"Wir gehen nach", "Hause jetzt", "Wir gehen nach Hause jetzt"},
      {"", "x", " x"},
  };
  for (const auto& c : cases) {
    std::string joined(c.left);
    append_stitch(joined, stitch_chunk_texts(c.left, c.right, 5));
    EXPECT_EQ(joined, c.joined) << c.left << " | " << c.right;
  }
}

TEST(EncodeWavPcm16, HeaderAndSampleConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto wav = encode_wav_pcm16(std::vector<float>{1.5f, -1.5f, 0.5f, nan, 1.0f, -1.0f, -0.99999f});
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u + 14u);
  const std::string expected_header("RIFF\x32\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
                                    "\x00\x7d\x00\x00\x02\x00\x10\x00" "data\x0e\x00\x00\x00", 44);
  EXPECT_EQ(wav->substr(0, 44), expected_header);
  std::vector<int16_t> samples;
  for (size_t i = 44; i + 1 < wav->size(); i += 2)
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>((*wav)[i]) | (static_cast<uint8_t>((*wav)[i + 1]) << 8)));
  EXPECT_EQ(samples, (std::vector<int16_t>{32767, -32768, 16383, 0, 32767, -32767, -32766}));

  auto empty = encode_wav_pcm16({});
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 44u);
  EXPECT_EQ(empty->substr(4, 4), std::string("\x24\x00\x00\x00", 4));
  EXPECT_EQ(empty->substr(40, 4), std::string("\x00\x00\x00\x00", 4));
}

std::vector<TimedWord> timed(std::initializer_list<float> starts) {
  std::vector<TimedWord> out;
  for (float s : starts) out.push_back({"w", s});
  return out;
}

TEST(AssessParakeetFirstPass, SignalBounds) {
  using Codes = std::vector<uint8_t>;
  struct Case {
    const char* text;
    float secs;
    const char* language;
    std::vector<TimedWord> words;
    Codes codes;
  };
  const Case cases[] = {
      {"two words", 1.99f, "en", {}, {}},
      {"two words", 2.0f, "en", {}, {0}},                                 // at least 2 s, under 3 words
      {"now three words", 2.0f, "en", {}, {}},
      {"one two three four five six seven eight", 8.0f, "en", {}, {1}},  // 1.0 < 1.05 words per second
      {"one two three four five six seven eight nine", 8.0f, "en", {}, {}},  // 1.125
      {"go to the go to the store", 3.0f, "en", {}, {2}},
      {"a b c d", 3.0f, "en", timed({0.0f, 0.01f, 0.02f, 0.5f}), {3}},      // two of three steps flat
      {"a b c d", 3.0f, "en", timed({0.0f, 0.01f, 0.5f, 1.0f}), {}},        // one of three
      {"a b c", 3.0f, "en", timed({0.0f, 0.0f, 0.0f}), {}},                 // fewer than four timed words
      {"so I think um", 1.0f, "en", {}, {4}},
      {"alors on y va euh", 1.0f, "fr", {}, {4}},
      {"ok hmm ok", 1.0f, "en", {}, {}},                                     // a filler not at the end
      {"the and is", 1.0f, "fr-FR", {}, {5}},
      {"the and is", 1.0f, "en", {}, {}},
      {"c'est the bon", 1.0f, "fr", {}, {}},                                  // one English word only
      {"je pense que the model is le best pour of", 2.0f, "fr", {}, {6}},
      {"bonjour tout le monde", 8.0f, "fr", {}, {1, 7}},                    // 0.5 words per second
  };
  for (const auto& c : cases) {
    const auto a = assess_parakeet_first_pass(c.text, c.secs, c.language, c.words);
    EXPECT_EQ(a.codes, c.codes) << c.text << " " << c.secs;
  }
  const auto a = assess_parakeet_first_pass("bonjour tout le monde", 8.0f, "fr", {});
  EXPECT_EQ(a.word_count, 4u);
  EXPECT_FLOAT_EQ(a.words_per_second, 0.5f);
  EXPECT_FLOAT_EQ(a.score, 0.45f + 0.65f);
  EXPECT_EQ(assess_parakeet_first_pass("", 0.0f, "en", {}).words_per_second, 0.0f);
}

}  // namespace
}  // namespace quillora::transcription
