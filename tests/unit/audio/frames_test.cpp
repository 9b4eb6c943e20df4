#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/frames.h"
#include "audio/recording_buffer.h"
#include "core/log.h"
#include "scripted_vad.h"
#include "test_support/log_capture.h"

namespace quillora::audio {
namespace {

using testing::ScriptedDetector;

std::vector<float> ramp(size_t n, float start = 0.0f) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = start + static_cast<float>(i) * 1e-4f;
  return out;
}

TEST(FrameAssembly, BlocksAreCutIntoFramesAndLeftoversWait) {
  FrameAssembly state;
  auto slot = std::make_shared<FrameCallbackSlot>();
  int frames = 0;
  slot->set([&](std::span<const float> f) {
    EXPECT_EQ(f.size(), kFrameSamples);
    ++frames;
  });
  RecordingBuffer recording;
  assemble_frames(ramp(1000), state, slot, 1.0f, true, FrameRouting{}, recording);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(state.pending.size(), 40u);
  assemble_frames(ramp(440), state, slot, 1.0f, true, FrameRouting{}, recording);
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(recording.size(), 3 * kFrameSamples);
}

TEST(FrameAssembly, GainOfOneNeverClampsOtherGainsDo) {
  std::vector<float> f{1.5f, 0.3f, -0.3f, 0.1f};
  EXPECT_EQ(apply_gain(f, 1.0f), f);
  EXPECT_EQ(apply_gain(f, kWhisperModeGain), (std::vector<float>{1.0f, 1.0f, -1.0f, 0.4f}));
  EXPECT_EQ(microphone_gain(true), 4.0f);
  EXPECT_EQ(microphone_gain(false), 1.0f);
}

TEST(FrameAssembly, IdleFramesFillThePrerollRingWithGainApplied) {
  FrameAssembly state;
  RecordingBuffer recording;
  for (int i = 0; i < 20; ++i)
    assemble_frames(std::vector<float>(kFrameSamples, static_cast<float>(i) * 0.01f), state, nullptr, 2.0f, false,
                    FrameRouting{}, recording);
  ASSERT_EQ(state.preroll.size(), kPrerollFrames);
  EXPECT_FLOAT_EQ(state.preroll.front()[0], 0.06f);  // frame 3, doubled
  EXPECT_FLOAT_EQ(state.preroll.back()[0], 0.38f);
  EXPECT_EQ(recording.size(), 0u);
}

struct Observed {
  std::vector<std::pair<std::string, bool>> calls;  // slot name, is_silence
  std::vector<RecorderError> errors;
};

FrameRouting routing_with(Observed& seen, std::unique_ptr<VoiceActivityDetector> detector) {
  FrameRouting routing;
  if (detector) {
    routing.vad = std::make_shared<VadHandle>();
    routing.vad->detector = std::move(detector);
  }
  routing.error_callback =
      std::make_shared<RecorderErrorCallback>([&seen](const RecorderError& e) { seen.errors.push_back(e); });
  routing.speech_activity_callback = std::make_shared<SpeechActivitySlot>();
  routing.speech_activity_callback->set([&seen](bool s, float) { seen.calls.push_back({"activity", s}); });
  routing.pace_callback = std::make_shared<SpeechActivitySlot>();
  routing.pace_callback->set([&seen](bool s, float) { seen.calls.push_back({"pace", s}); });
  return routing;
}

TEST(ProcessFrame, WithoutADetectorEveryFrameIsRecordedAndNoSlotIsCalled) {
  Observed seen;
  auto routing = routing_with(seen, nullptr);
  RecordingBuffer recording;
  process_frame(ramp(kFrameSamples), routing, recording);
  EXPECT_EQ(recording.size(), kFrameSamples);
  EXPECT_TRUE(seen.calls.empty());
}

TEST(ProcessFrame, GateDecidesAndBothSlotsHearInOrder) {
  Observed seen;
  auto detector = std::make_unique<ScriptedDetector>(std::deque<bool>{true, false});
  auto routing = routing_with(seen, std::move(detector));
  RecordingBuffer recording;
  float rms_seen = -1;
  routing.pace_callback->set([&](bool, float rms) { rms_seen = rms; });
  process_frame(std::vector<float>(kFrameSamples, 0.5f), routing, recording);
  EXPECT_FLOAT_EQ(rms_seen, 0.5f);
  routing.pace_callback->set([&seen](bool s, float) { seen.calls.push_back({"pace", s}); });
  process_frame(std::vector<float>(kFrameSamples, 0.5f), routing, recording);
  EXPECT_EQ(recording.size(), kFrameSamples);
  EXPECT_EQ(seen.calls, (std::vector<std::pair<std::string, bool>>{{"activity", false}, {"activity", true}, {"pace", true}}));
  EXPECT_FLOAT_EQ(frame_rms(std::vector<float>{}), 0.0f);
}

TEST(ProcessFrame, AFailingDetectorLosesOnlyThatFrame) {
  Observed seen;
  auto detector = std::make_unique<ScriptedDetector>(std::deque<bool>{}, true);
  detector->fail_next = true;
  auto routing = routing_with(seen, std::move(detector));
  RecordingBuffer recording;
  test_support::LogCapture logs;
  process_frame(std::vector<float>(kFrameSamples, 0.1f), routing, recording);
  process_frame(std::vector<float>(kFrameSamples, 0.2f), routing, recording);
  const auto logged = logs.messages(log::Level::error);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0].kind, RecorderError::Kind::Vad);
  EXPECT_EQ(seen.errors[0].message, "VAD failed while processing frame: scripted failure");
  EXPECT_EQ(logged, std::vector<std::string>{"VAD failed while processing frame: scripted failure"});
  ASSERT_EQ(recording.size(), kFrameSamples);
  EXPECT_FLOAT_EQ(recording.copy()[0], 0.2f);
  EXPECT_EQ(seen.calls.size(), 2u);  // only the second frame reached the slots
}

TEST(RecordingBuffer, KeepsTheNewestSamplesAndCountsEveryOne) {
  RecordingBuffer buffer(10);
  std::vector<float> values(25);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  buffer.append(std::span<const float>(values).subspan(0, 7));
  EXPECT_FALSE(buffer.overflowed());
  buffer.append(std::span<const float>(values).subspan(7, 6));  // 13 appended
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_EQ(buffer.first_sample(), 3u);
  EXPECT_EQ(buffer.copy(), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  buffer.append(std::span<const float>(values).subspan(13, 12));  // larger than the cap
  EXPECT_EQ(buffer.total_samples(), 25u);
  EXPECT_EQ(buffer.copy(), (std::vector<float>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
  buffer.append(std::span<const float>(values).subspan(0, 3));
  EXPECT_EQ(buffer.take(), (std::vector<float>{18, 19, 20, 21, 22, 23, 24, 0, 1, 2}));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.total_samples(), 0u);
}

// The newest samples go uncounted, in a buffer that wrapped or not; the next ones follow
// the oldest kept in order.
TEST(RecordingBuffer, DroppingTheNewestKeepsTheOrderAndTheCount) {
  struct Case {
    const char* name;
    size_t appended, dropped;
    std::vector<float> kept;
  } cases[] = {
      {"not full", 6, 2, {0, 1, 2, 3}},
      {"wrapped", 13, 4, {3, 4, 5, 6, 7, 8}},
      {"more than held", 4, 9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBuffer buffer(10);
    std::vector<float> values(c.appended);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    buffer.append(values);
    buffer.drop_newest(c.dropped);
    EXPECT_EQ(buffer.copy(), c.kept);
    EXPECT_EQ(buffer.total_samples(), c.appended - std::min(c.appended, c.dropped));
    EXPECT_EQ(buffer.first_sample() + buffer.size(), buffer.total_samples());
    const std::vector<float> next{100, 101};
    buffer.append(next);
    auto expected = c.kept;
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(buffer.copy(), expected);
  }
}

}  // namespace
}  // namespace quillora::audio
