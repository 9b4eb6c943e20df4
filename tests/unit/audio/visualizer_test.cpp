/*
 * Checks how a spectrum analyser turns audio samples into sixteen band levels from 0 to 1. The
 * tests read the band table as pairs of bin numbers, push chunks through feed and count the level
 * sets given to the callback, or call analyse on one block. Samples gathered by feed stay in the
 * visualizer between calls, so the order of feeds within a test matters.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio/visualizer.h"

namespace quillora::audio {
namespace {

using Bands = std::vector<std::pair<size_t, size_t>>;

Bands bands_of(uint32_t rate) {
  SpectrumVisualizer v(rate);
  return Bands(v.bands().begin(), v.bands().end());
}

TEST(SpectrumVisualizer, BandEdgesCrowdAtTheLowEnd) {
  // Pairs are half open and a bin is rate / 512 wide: 31.25 Hz here, so {12, 13} is bin 12 alone,
  // at 375 Hz.
  EXPECT_EQ(bands_of(16000), (Bands{{12, 13}, {13, 14}, {14, 16}, {16, 20}, {20, 24}, {24, 29}, {29, 34}, {34, 41},
                                    {41, 49}, {49, 57}, {57, 67}, {67, 77}, {77, 88}, {88, 101}, {101, 114},
                                    {114, 128}}));
  // Bins are 93.75 Hz wide here, so 375 Hz is bin 4 and the three lowest bands share it; none of
  // them is left without a bin.
  EXPECT_EQ(bands_of(48000), (Bands{{4, 5}, {4, 5}, {4, 5}, {5, 6}, {6, 8}, {8, 9}, {9, 11}, {11, 13}, {13, 16},
                                    {16, 19}, {19, 22}, {22, 25}, {25, 29}, {29, 33}, {33, 38}, {38, 42}}));
  // At 8000 Hz the last band reaches exactly bin 256.
  EXPECT_EQ(bands_of(8000).back(), (std::pair<size_t, size_t>{228, 256}));
}

std::vector<std::vector<float>> feed_all(SpectrumVisualizer& v, const std::vector<std::vector<float>>& chunks) {
  std::vector<std::vector<float>> out;
  SpectrumCallback callback = [&](std::vector<float> levels) { out.push_back(std::move(levels)); };
  for (auto& chunk : chunks) v.feed(chunk, &callback);
  return out;
}

TEST(SpectrumVisualizer, SilenceAndConstantInputGiveZeros) {
  SpectrumVisualizer v(16000);
  auto out = feed_all(v, {std::vector<float>(512, 0.0f), std::vector<float>(512, 0.37f)});
  ASSERT_EQ(out.size(), 2u);
  for (auto& levels : out) EXPECT_EQ(levels, std::vector<float>(16, 0.0f));
}

TEST(SpectrumVisualizer, OneAnalysisPer512SamplesAndNoCarryOver) {
  SpectrumVisualizer v(16000);
  EXPECT_TRUE(feed_all(v, {std::vector<float>(300, 0.1f)}).empty());
  // 300 + 300 passes 512 and gives one analysis; the 88 samples beyond it are dropped.
  EXPECT_EQ(feed_all(v, {std::vector<float>(300, 0.1f)}).size(), 1u);
  // 2000 samples in one chunk: one analysis, the rest dropped.
  EXPECT_EQ(feed_all(v, {std::vector<float>(2000, 0.1f)}).size(), 1u);
  // Had the 2000-sample chunk left even 12 samples behind, these 500 would complete a block.
  EXPECT_TRUE(feed_all(v, {std::vector<float>(500, 0.1f)}).empty());
  v.clear();
  EXPECT_TRUE(feed_all(v, {std::vector<float>(100, 0.1f)}).empty());
  EXPECT_EQ(feed_all(v, {std::vector<float>(412, 0.1f)}).size(), 1u);
  v.feed(std::vector<float>(512, 0.1f), nullptr);  // no callback: levels discarded
}

TEST(SpectrumVisualizer, FullScaleSineInABandsBinReadsFull) {
  SpectrumVisualizer v(16000);
  // Bin 12 (375 Hz) is band 0's single bin.
  std::vector<float> sine(512);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = std::sin(2.0f * std::numbers::pi_v<float> * 12.0f * static_cast<float>(i) / 512.0f);
  auto levels = v.analyse(sine);
  EXPECT_FLOAT_EQ(levels[0], 1.0f);
  EXPECT_LT(levels[15], 0.05f);
  for (float level : levels) {
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
  }
}

}  // namespace
}  // namespace quillora::audio
