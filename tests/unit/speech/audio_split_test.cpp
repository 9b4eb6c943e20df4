/*
 * Checks that plan_split_points leaves audio within the limit uncut, prefers a pause to the limit
 * itself, and keeps the pieces of longer audio within the limit.
 */
#include "speech/audio_split.h"

#include <gtest/gtest.h>

namespace quillora::speech {
namespace {

std::vector<float> loud(size_t n) { return std::vector<float>(n, 0.5f); }

TEST(AudioSplit, ShortAudioIsNotCut) {
  const auto samples = loud(100);
  EXPECT_TRUE(plan_split_points(samples, {100, 50, 10, 4}).empty());
  EXPECT_TRUE(plan_split_points({}, {100, 50, 10, 4}).empty());
}

TEST(AudioSplit, CutsAtTheQuietestAlignedPointBeforeTheLimit) {
  auto samples = loud(250);
  for (size_t i = 60; i < 70; ++i) samples[i] = 0.0f;   // pause inside the search range
  for (size_t i = 150; i < 160; ++i) samples[i] = 0.0f;
  const auto cuts = plan_split_points(samples, {100, 50, 5, 6});
  // The second limit counts from the first cut, 65 + 100 = 165, so the pause at 150 to 160 is in
  // reach. Both cuts fall mid-pause.
  EXPECT_EQ(cuts, (std::vector<size_t>{65, 155}));
  for (size_t cut : cuts) EXPECT_EQ(cut % 5, 0u);
}

TEST(AudioSplit, WithoutAPauseCutsAtTheLimitAndEveryPieceFits) {
  const auto samples = loud(1000);
  const SplitPlan plan{300, 100, 10, 20};
  const auto cuts = plan_split_points(samples, plan);
  ASSERT_FALSE(cuts.empty());
  size_t start = 0;
  for (size_t cut : cuts) {
    EXPECT_GT(cut, start);
    EXPECT_LE(cut - start, plan.max_samples);
    EXPECT_EQ(cut % plan.align, 0u);
    start = cut;
  }
  // The tail after the last cut is not in the list, so it is checked separately.
  EXPECT_LE(samples.size() - start, plan.max_samples);
  EXPECT_EQ(cuts.front(), 300u) << "equally loud points: the latest wins";
}

}  // namespace
}  // namespace quillora::speech
