/*
 * Checks the step choice, the greedy decoding loop and the environment settings of the TDT decoder
 * with hand-made scores instead of a model. The choice tests pass choose_step one flat vector with
 * the token scores first and the duration scores behind them. The loop tests hand greedy_decode a
 * scripted joint that answers by frame and by the number of tokens accepted so far, so its visited
 * frames and accepted tokens show the path taken. The last two tests cover the parsing of the
 * settings and the fallback to defaults.
 */
#include "speech/tdt_decoder.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "speech/stop_signal.h"

namespace quillora::speech {
namespace {

// Four tokens (blank = 3) and the durations 0..4.
const TdtLayout kLayout{4, 3, {0, 1, 2, 3, 4}};

// Builds one flat output of 4 token scores and 5 duration scores. For example, joint(2, 3) sets
// index 2 to 5 and index 4 + 3 = 7 to 1, so token 2 and duration index 3 are the maxima. The
// durations are 0..4, so here an index equals the number of frames it stands for.
std::vector<float> joint(int token, int duration_index, float top = 5.0f) {
  std::vector<float> v(kLayout.joint_size(), 0.0f);
  v[static_cast<size_t>(token)] = top;
  v[kLayout.vocab_size + static_cast<size_t>(duration_index)] = 1.0f;
  return v;
}

TEST(TdtChooseStep, PicksTokenAndDurationByTheRules) {
  struct Case {
    const char* name;
    std::vector<float> logits;  // 4 tokens, 5 durations
    // Without a value the plain maximum wins; with one, the best other token replaces a blank that
    // leads by less than the margin.
    std::optional<float> margin;
    int token;
    int duration;
  };
  // With token scores {0, 1.9, 0, 2} blank leads by 0.1, which is below the margin 0.5, so token 1
  // is taken. With 1.5 it leads by exactly 0.5 and stays; 1.5, 2 and 0.5 are exact as floats, so
  // rounding cannot tip that case.
  const std::vector<Case> cases = {
      {"argmax token and duration", {0, 3, 1, 2, 0, 0, 4, 0, 0}, std::nullopt, 1, 2},
      {"equal maxima take the first", {2, 2, 0, 1, 1, 1, 0, 0, 0}, std::nullopt, 0, 0},
      {"blank wins without margin", {0, 1.9f, 0, 2, 0, 1, 0, 0, 0}, std::nullopt, 3, 1},
      {"blank wins by less than margin", {0, 1.9f, 0, 2, 0, 1, 0, 0, 0}, 0.5f, 1, 1},
      {"blank wins by more than margin", {0, 1.0f, 0, 2, 0, 1, 0, 0, 0}, 0.5f, 3, 1},
      {"blank wins by exactly the margin", {0, 1.5f, 0, 2, 0, 1, 0, 0, 0}, 0.5f, 3, 1},
      {"margin zero never overrides", {0, 1.999f, 0, 2, 0, 1, 0, 0, 0}, 0.0f, 3, 1},
      {"margin leaves a non-blank winner alone", {0, 1, 3, 2, 0, 0, 0, 0, 1}, 10.0f, 2, 4},
  };
  for (const auto& c : cases) {
    TdtDecoderOptions options;
    options.blank_margin = c.margin;
    const auto step = choose_step(c.logits, kLayout, options);
    EXPECT_EQ(step.token, c.token) << c.name;
    EXPECT_EQ(step.duration, c.duration) << c.name;
  }
}

TEST(TdtChooseStep, ProbabilityIsTheSoftmaxOfTheTokenLogitsOnly) {
  // The exponentials of the four token scores are 1, 3, almost 0 and 1, so token 1 gets 3 / 5. The
  // 50 is a duration score; counted in the sum, it would push the probability to nearly 0.
  const std::vector<float> logits{std::log(1.0f), std::log(3.0f), 0.0f - 100.0f, std::log(1.0f), 50, 0, 0, 0, 0};
  const auto step = choose_step(logits, kLayout, {});
  EXPECT_EQ(step.token, 1);
  EXPECT_NEAR(step.probability, 3.0 / 5.0, 1e-6);
}

// Answers scripted joint outputs by (frame, number of tokens accepted so far).
class ScriptedJoint : public TdtJoint {
 public:
  std::map<std::pair<int, int>, std::vector<float>> script;
  // The answer for steps without a script entry: blank with duration 1, which moves on one frame
  // and emits nothing.
  std::vector<float> otherwise = joint(3, 1);
  std::vector<int> accepted;
  std::vector<int> visited;

  // The key includes the number of accepted tokens, so a second visit to a frame after a token can
  // get another answer. This relies on the decoder calling accept for an emitted token before it
  // asks for the next step.
  std::span<const float> step(int frame) override {
    visited.push_back(frame);
    const auto it = script.find({frame, static_cast<int>(accepted.size())});
    current_ = it == script.end() ? otherwise : it->second;
    return current_;
  }
  void accept(int token) override { accepted.push_back(token); }

 private:
  // Backs the span that step returns; the next step overwrites it, so a result must be used before
  // then.
  std::vector<float> current_;
};

TEST(TdtGreedyDecode, BlankWithDurationZeroMovesOneFrame) {
  ScriptedJoint j;
  // Blank leaves the accepted tokens unchanged, so staying on the frame would bring the same
  // answer forever. The decoder has to treat this zero as one frame.
  j.otherwise = joint(3, 0);
  const auto tokens = greedy_decode(j, 4, kLayout, {});
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(j.visited, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(j.accepted.empty());
}

TEST(TdtGreedyDecode, TokenWithDurationZeroStaysOnTheFrameThenDurationsSkip) {
  ScriptedJoint j;
  j.script[{1, 0}] = joint(0, 0);  // frame 1: token 0, stay
  j.script[{1, 1}] = joint(2, 3);  // frame 1 again with the new state: token 2, skip 3
  j.script[{4, 2}] = joint(1, 1);  // frame 4: token 1
  const auto tokens = greedy_decode(j, 6, kLayout, {});
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].id, 0);
  EXPECT_EQ(tokens[0].frame, 1);
  EXPECT_EQ(tokens[0].duration, 0);
  EXPECT_EQ(tokens[1].id, 2);
  EXPECT_EQ(tokens[1].frame, 1);
  EXPECT_EQ(tokens[2].frame, 4);
  EXPECT_EQ(j.accepted, (std::vector<int>{0, 2, 1}));
  // Frame 0 is the default blank. Frame 1 runs twice, token 2 then jumps to 1 + 3 = 4, and token 1
  // moves on to 5, where another default blank ends the six frames.
  EXPECT_EQ(j.visited, (std::vector<int>{0, 1, 1, 4, 5}));
}

TEST(TdtGreedyDecode, PerFrameTokenCapMovesOnByOneFrame) {
  for (size_t cap : {size_t{1}, size_t{3}, size_t{10}}) {
    ScriptedJoint j;
    // Fifty entries outlast the largest cap of 10, so it is the cap and not the end of the script
    // that ends the frame.
    for (int n = 0; n < 50; ++n) j.script[{0, n}] = joint(1, 0);  // frame 0 would emit forever
    TdtDecoderOptions options;
    options.max_tokens_per_step = cap;
    const auto tokens = greedy_decode(j, 2, kLayout, options);
    ASSERT_EQ(tokens.size(), cap) << cap;
    for (const auto& t : tokens) EXPECT_EQ(t.frame, 0);
    EXPECT_EQ(j.visited.back(), 1) << "decoding goes on at the next frame";
  }
}

TEST(TdtGreedyDecode, BlankMarginTurnsNearBlanksIntoTokens) {
  ScriptedJoint j;
  auto near = joint(3, 1, 2.0f);
  near[2] = 1.8f;  // blank ahead by 0.2
  j.script[{0, 0}] = near;
  TdtDecoderOptions off;
  EXPECT_TRUE(greedy_decode(j, 1, kLayout, off).empty());
  // The script entry is keyed by zero accepted tokens, so the second pass must start from an empty
  // list to meet it again.
  j.accepted.clear();
  TdtDecoderOptions on;
  on.blank_margin = 0.25f;
  const auto tokens = greedy_decode(j, 1, kLayout, on);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].id, 2);
}

// A stop given during a step is seen before the next one: decoding ends there with what
// it has, and a stop given before decoding runs no step at all.
TEST(TdtGreedyDecode, AStopEndsDecodingBeforeTheNextStep) {
  for (const int stop_at : {-1, 0, 3}) {
    SCOPED_TRACE(stop_at);
    StopSignal stop;
    if (stop_at < 0) stop.stop();
    struct StoppingJoint : ScriptedJoint {
      StopSignal* signal = nullptr;
      int stop_at = 0;
      // Raises the stop while the step runs and still returns its answer, so the token of this
      // step is kept.
      std::span<const float> step(int frame) override {
        if (frame == stop_at) signal->stop();
        return ScriptedJoint::step(frame);
      }
    } j;
    j.signal = &stop;
    j.stop_at = stop_at;
    j.otherwise = joint(1, 1);  // a token on every frame
    const auto tokens = greedy_decode(j, 10, kLayout, {}, &stop);
    // Stopping at -1, 0 and 3 gives 0, 1 and 4 steps, with one token for each step that ran.
    EXPECT_EQ(tokens.size(), static_cast<size_t>(stop_at + 1));
    EXPECT_EQ(j.visited.size(), static_cast<size_t>(stop_at + 1));
  }
}

TEST(TdtDecoderKnobs, ParsesEnvironmentValues) {
  // The whole text must be a number of at least 1 that fits the type: "3x" fails on its tail and
  // the long one overflows.
  const std::vector<std::pair<const char*, std::optional<size_t>>> caps = {
      {"10", 10}, {"1", 1}, {"0", std::nullopt}, {"-2", std::nullopt}, {"3x", std::nullopt},
      {"", std::nullopt}, {"abc", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, expected] : caps) EXPECT_EQ(parse_max_tokens_per_step(text), expected) << text;
  // Zero is a valid margin, unlike a zero cap. Negative and non-finite values are refused, and so
  // is a trailing space.
  const std::vector<std::pair<const char*, std::optional<float>>> margins = {
      {"0.5", 0.5f}, {"0", 0.0f}, {"2", 2.0f}, {"-0.1", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"0.5 ", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : margins) EXPECT_EQ(parse_blank_margin(text), expected) << text;
}

TEST(TdtDecoderKnobs, ReadsTheEnvironmentAndKeepsDefaultsForBadValues) {
  setenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP", "4", 1);
  setenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN", "1.5", 1);
  auto options = decoder_options_from_env();
  EXPECT_EQ(options.max_tokens_per_step, 4u);
  EXPECT_EQ(options.blank_margin, 1.5f);
  // One value is not a number and the other is a number out of range; both give the defaults, not
  // the values read before.
  setenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP", "zero", 1);
  setenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN", "-1", 1);
  options = decoder_options_from_env();
  EXPECT_EQ(options.max_tokens_per_step, kDefaultMaxTokensPerStep);
  EXPECT_FALSE(options.blank_margin);
  // Tests the unset case and also leaves the process environment free of these values for tests
  // that run later.
  unsetenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP");
  unsetenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN");
  options = decoder_options_from_env();
  EXPECT_EQ(options.max_tokens_per_step, kDefaultMaxTokensPerStep);
  EXPECT_FALSE(options.blank_margin);
}

}  // namespace
}  // namespace quillora::speech
