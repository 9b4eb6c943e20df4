/*
 * Checks how decoded tokens become a transcript with text, timed words and confidences, and how
 * transcripts are joined. The build tests share one small vocabulary and pass tokens as id, frame,
 * duration and probability to build_transcript, with 0.08 seconds per frame. The append test needs
 * no vocabulary and works on finished transcripts.
 */
#include "speech/transcript.h"

#include <gtest/gtest.h>

namespace quillora::speech {
namespace {

// The word marker is written as its three UTF-8 bytes. Some literals are split right after an
// escape because a following "d" or "a" would be read as a further hex digit.
Vocabulary test_vocab() {
  // 0 <unk>, 1 ▁hello, 2 ▁wor, 3 ld, 4 ",", 5 ?, 6 ▁don, 7 ', 8 t, 9 ▁, 10 ▁ça, 11 <blk>
  auto vocab = Vocabulary::parse(
      "<unk> 0\n\xE2\x96\x81hello 1\n\xE2\x96\x81wor 2\nld 3\n, 4\n? 5\n\xE2\x96\x81""don 6\n' 7\nt 8\n\xE2\x96\x81 9\n"
      "\xE2\x96\x81\xC3\xA7""a 10\n<blk> 11\n",
      "vocab.txt");
  EXPECT_TRUE(vocab) << vocab.error().message;
  return *vocab;
}

struct Expected {
  std::string text;
  float start;
  float end;
};

TEST(Transcript, GroupsTokensIntoWordsWithTimesAndConfidence) {
  const auto vocab = test_vocab();
  struct Case {
    const char* name;
    std::vector<DecodedToken> tokens;
    std::string text;
    std::vector<Expected> words;
  };
  // Tokens 2 and 3 both lie on frame 5 and form "world". It starts at 5 * 0.08 = 0.40 and ends
  // with its last token at (5 + 2) * 0.08 = 0.56.
  const std::vector<Case> cases = {
      {"punctuation is a word of its own",
       {{1, 2, 1, 0.9f}, {4, 3, 1, 0.8f}, {2, 5, 0, 0.6f}, {3, 5, 2, 0.4f}, {5, 9, 1, 1.0f}},
       "hello, world?",
       {{"hello", 0.16f, 0.24f}, {",", 0.24f, 0.32f}, {"world", 0.40f, 0.56f}, {"?", 0.72f, 0.80f}}},
      {"apostrophe inside a word stays in it",
       {{6, 0, 1, 1.0f}, {7, 1, 1, 1.0f}, {8, 2, 1, 1.0f}},
       "don't",
       {{"don't", 0.0f, 0.24f}}},
      {"trailing apostrophe is its own word",
       {{6, 0, 1, 1.0f}, {7, 1, 1, 1.0f}},
       "don'",
       {{"don", 0.0f, 0.08f}, {"'", 0.08f, 0.16f}}},
      {"bare marker starts a new word; specials vanish",
       {{0, 0, 1, 1.0f}, {1, 1, 1, 1.0f}, {9, 2, 0, 1.0f}, {3, 2, 1, 1.0f}, {10, 4, 1, 1.0f}},
       "hello ld \xC3\xA7""a",
       {{"hello", 0.08f, 0.16f}, {"ld", 0.16f, 0.24f}, {"\xC3\xA7""a", 0.32f, 0.40f}}},
      {"continuation at the start opens a word", {{3, 0, 1, 1.0f}}, "ld", {{"ld", 0.0f, 0.08f}}},
      {"no tokens", {}, "", {}},
  };
  for (const auto& c : cases) {
    const auto t = build_transcript(c.tokens, vocab, 0.08f);
    EXPECT_EQ(t.text, c.text) << c.name;
    ASSERT_EQ(t.words.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(t.words[i].text, c.words[i].text) << c.name;
      EXPECT_NEAR(t.words[i].start_secs, c.words[i].start, 1e-5) << c.name << " word " << i;
      EXPECT_NEAR(t.words[i].end_secs, c.words[i].end, 1e-5) << c.name << " word " << i;
    }
  }
}

TEST(Transcript, ConfidenceIsTheMeanTokenProbabilityAndOffsetShiftsTimes) {
  const auto vocab = test_vocab();
  const std::vector<DecodedToken> tokens{{2, 10, 1, 0.9f}, {3, 11, 1, 0.5f}, {5, 12, 1, 0.25f}};
  const auto t = build_transcript(tokens, vocab, 0.08f, 100.0f);
  ASSERT_EQ(t.words.size(), 2u);
  // The first word averages its two tokens, (0.9 + 0.5) / 2 = 0.7; the question mark is a word of
  // its own and keeps 0.25.
  EXPECT_NEAR(t.words[0].confidence, 0.7f, 1e-6);
  EXPECT_NEAR(t.words[1].confidence, 0.25f, 1e-6);
  // Frame 10 is 0.8 seconds in, plus the offset of 100. The tolerance is wider than above because
  // floats near 100 are spaced more coarsely.
  EXPECT_NEAR(t.words[0].start_secs, 100.8f, 1e-4);
}

TEST(Transcript, AppendJoinsTextsWithOneSpace) {
  Transcript whole;
  append_transcript(whole, Transcript{"hello", {{"hello", 0, 0.1f, 1}}});
  // An empty part must add neither a word nor a space, or the joined text would hold two spaces.
  append_transcript(whole, Transcript{"", {}});
  append_transcript(whole, Transcript{"world.", {{"world", 5, 5.1f, 1}, {".", 5.1f, 5.2f, 1}}});
  EXPECT_EQ(whole.text, "hello world.");
  EXPECT_EQ(whole.words.size(), 3u);
}

}  // namespace
}  // namespace quillora::speech
