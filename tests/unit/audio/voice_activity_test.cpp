#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/voice_activity.h"
#include "scripted_vad.h"

namespace quillora::audio {
namespace {

using testing::ScriptedDetector;
using testing::ScriptedVadRunner;

// Frame number `n`: every sample holds n, so a returned block shows which frames it holds.
std::vector<float> frame(int n) { return std::vector<float>(kVadFrameSamples, static_cast<float>(n)); }

// The frame numbers a block of whole frames holds, in order.
std::vector<int> frames_in(std::span<const float> samples) {
  std::vector<int> out;
  for (size_t i = 0; i < samples.size(); i += kVadFrameSamples) out.push_back(static_cast<int>(samples[i]));
  return out;
}

TEST(SileroVad, ThresholdIsStrictlyGreaterThan028) {
  struct Case {
    float probability;
    bool speech;
  } cases[] = {{0.0f, false}, {0.28f, false}, {0.2801f, true}, {1.0f, true}};
  for (const auto& c : cases) {
    SileroVad vad(std::make_unique<ScriptedVadRunner>(std::deque<ScriptedVadRunner::Answer>{{c.probability, {}},
                                                                                             {c.probability, {}}}),
                  kSileroThreshold);
    auto f = frame(1);
    auto pushed = vad.push_frame(f);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->is_speech(), c.speech) << c.probability;
    if (c.speech) {
      EXPECT_EQ(pushed->samples().data(), f.data());
    }
    EXPECT_EQ(*vad.is_voice(f), c.speech) << c.probability;
  }
}

TEST(SileroVad, ErrorsCarryTheirTexts) {
  SileroVad vad(std::make_unique<ScriptedVadRunner>(std::deque<ScriptedVadRunner::Answer>{{0, "bad tensor"}}), 0.28f);
  std::vector<float> short_frame(479);
  EXPECT_EQ(vad.push_frame(short_frame).error().message, "expected 480 samples, got 479");
  EXPECT_EQ(vad.is_voice(short_frame).error().message, "expected 480 samples, got 479");
  EXPECT_EQ(vad.push_frame(frame(0)).error().message, "Silero VAD error: bad tensor");

  VadModelLoader failing = [](const std::filesystem::path&, uint32_t) -> Result<std::unique_ptr<VadModelRunner>> {
    return fail("no such file");
  };
  EXPECT_EQ(SileroVad::open(failing, "missing.onnx").error().message, "Failed to create VAD: no such file");
  uint32_t asked_rate = 0;
  VadModelLoader loader = [&](const std::filesystem::path&, uint32_t rate) -> Result<std::unique_ptr<VadModelRunner>> {
    asked_rate = rate;
    return std::unique_ptr<VadModelRunner>(std::make_unique<ScriptedVadRunner>());
  };
  ASSERT_TRUE(make_smoothed_silero_vad(loader, "model.onnx"));
  EXPECT_EQ(asked_rate, 16000u);
}

// Runs a script of voiced/unvoiced frames through SmoothedVad(20, 20, 1) and lists, per
// frame, the frame numbers returned (empty for Noise).
std::vector<std::vector<int>> run(SmoothedVad& vad, const std::vector<bool>& voiced, int first_number = 0) {
  std::vector<std::vector<int>> out;
  for (size_t i = 0; i < voiced.size(); ++i) {
    auto f = frame(first_number + static_cast<int>(i));
    auto result = vad.push_frame(f);
    EXPECT_TRUE(result);
    out.push_back(result->is_speech() ? frames_in(result->samples()) : std::vector<int>{});
  }
  return out;
}

std::vector<bool> pattern(std::initializer_list<std::pair<bool, int>> runs) {
  std::vector<bool> out;
  for (auto [voice, count] : runs) out.insert(out.end(), static_cast<size_t>(count), voice);
  return out;
}

std::unique_ptr<SmoothedVad> smoothed(const std::vector<bool>& voiced) {
  return std::make_unique<SmoothedVad>(
      std::make_unique<ScriptedDetector>(std::deque<bool>(voiced.begin(), voiced.end())), 20, 20, 1);
}

TEST(SmoothedVad, OnsetReturnsThePrefillAndTheFrame) {
  // Right after reset: the first voiced frame alone.
  auto script = pattern({{true, 1}});
  auto vad = smoothed(script);
  vad->reset();
  EXPECT_EQ(run(*vad, script), (std::vector<std::vector<int>>{{0}}));

  // After 25 unvoiced frames: the 20 before it and itself, 21 frames (10080 samples).
  script = pattern({{false, 25}, {true, 1}});
  vad = smoothed(script);
  auto out = run(*vad, script);
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(out[static_cast<size_t>(i)].empty());
  std::vector<int> expected;
  for (int i = 5; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(out[25], expected);
  EXPECT_EQ(vad->buffered_frames(), 21u);
}

TEST(SmoothedVad, HangoverKeepsTwentyFramesAndDropsThe21st) {
  auto script = pattern({{true, 1}, {false, 21}});
  auto vad = smoothed(script);
  auto out = run(*vad, script);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], std::vector<int>{i}) << i;
  EXPECT_TRUE(out[21].empty());
  EXPECT_FALSE(vad->in_speech());

  // A voiced frame inside the hangover restores all twenty.
  script = pattern({{true, 1}, {false, 10}, {true, 1}, {false, 21}});
  vad = smoothed(script);
  out = run(*vad, script);
  for (int i = 12; i <= 31; ++i) EXPECT_FALSE(out[static_cast<size_t>(i)].empty()) << i;
  EXPECT_TRUE(out[32].empty());
}

TEST(SmoothedVad, OnsetRightAfterAHangoverAddsNoFrameTwice) {
  // Speech 0, hangover 1..20, frame 21 ends speech (dropped), frame 22 voiced again.
  auto script = pattern({{true, 1}, {false, 21}, {true, 1}, {false, 3}, {true, 1}});
  auto vad = smoothed(script);
  auto out = run(*vad, script);
  std::vector<int> recorded;
  for (auto& returned : out) recorded.insert(recorded.end(), returned.begin(), returned.end());
  // Every frame once, in order: the ended frame 21 comes back with the onset at 22; the
  // frames 23..25 are the new hangover and 26 is voiced.
  std::vector<int> expected;
  for (int i = 0; i <= 26; ++i) expected.push_back(i);
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(out[22], (std::vector<int>{21, 22}));
}

TEST(SmoothedVad, FailuresPassThroughAndChangeNoCounter) {
  auto inner = std::make_unique<ScriptedDetector>(std::deque<bool>{true, false}, false);
  auto* raw = inner.get();
  SmoothedVad vad(std::move(inner), 20, 20, 1);
  ASSERT_TRUE(vad.push_frame(frame(0))->is_speech());
  raw->fail_next = true;
  auto f = frame(1);
  EXPECT_EQ(vad.push_frame(f).error().message, "scripted failure");
  EXPECT_TRUE(vad.in_speech());
  // is_voice advances the smoothing like push_frame: hangover frame.
  EXPECT_TRUE(*vad.is_voice(frame(2)));
  vad.reset();
  EXPECT_FALSE(vad.in_speech());
  EXPECT_EQ(vad.buffered_frames(), 0u);
  EXPECT_EQ(raw->resets, 0);  // the inner detector keeps its state
}

}  // namespace
}  // namespace quillora::audio
