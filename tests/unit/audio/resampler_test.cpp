#include "audio/resampler.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 500.0;
constexpr double kToneLevel = 0.5;

std::vector<float> tone(size_t length, uint32_t rate) {
  std::vector<float> out(length);
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<float>(kToneLevel * std::sin(2 * kPi * kToneHz * static_cast<double>(i) / rate));
  return out;
}

FrameResampler resampler_for(uint32_t rate) {
  if (rate == kTargetSampleRate) return FrameResampler(nullptr);
  auto converter = SampleRateConverter::create(rate);
  EXPECT_TRUE(converter) << converter.error().message;
  return FrameResampler(converter ? std::move(*converter) : nullptr);
}

// One recording's worth of input, pushed in the pieces a device delivers, then finished.
std::vector<float> run_through(FrameResampler& resampler, const std::vector<float>& input, size_t piece) {
  std::vector<float> out;
  auto sink = [&](std::span<const float> block) { out.insert(out.end(), block.begin(), block.end()); };
  for (size_t at = 0; at < input.size(); at += piece)
    resampler.push(std::span<const float>(input).subspan(at, std::min(piece, input.size() - at)), sink);
  resampler.finish(sink);
  return out;
}

struct Case {
  uint32_t rate;
  size_t length;  // input samples
  size_t piece;   // samples per delivered buffer
};

// Every recording comes out whole: as long as its input at 16 kHz, the tone there to its
// last milliseconds and in step with the input, whether or not its length fills the
// converter's last chunk. The same resampler serves recording after recording.
TEST(FrameResampler, ARecordingComesOutWholeToItsLastSample) {
  const Case cases[] = {
      {48000, 1024 * 47, 480},      // a whole number of converter chunks
      {48000, 1024 * 47 + 1, 480},  // one sample into the next chunk
      {48000, 1024 * 47 + 700, 441},
      {48000, 600, 600},            // less than one chunk
      {44100, 1024 * 43, 441},
      {44100, 1024 * 43 + 511, 1000},
      {44100, 44100, 4410},
      {22050, 1024 * 10 + 9, 256},
      {16000, 1024 * 15, 480},      // no converter: the samples pass as they are
      {16000, 1024 * 15 + 77, 333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + ", " + std::to_string(c.length) + " samples in pieces of " +
                 std::to_string(c.piece));
    FrameResampler resampler = resampler_for(c.rate);
    const std::vector<float> input = tone(c.length, c.rate);
    const double expected = static_cast<double>(c.length) * kTargetSampleRate / c.rate;
    for (int recording = 0; recording < 2; ++recording) {
      SCOPED_TRACE("recording " + std::to_string(recording + 1));
      const std::vector<float> out = run_through(resampler, input, c.piece);
      EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0);
      if (out.size() < 400) continue;
      // The last 20 ms up to the final 2 ms (where the cut itself rings) follow the tone
      // at its level and in its phase: nothing of the tail is missing or shifted.
      double worst = 0.0;
      for (size_t i = out.size() - 320; i < out.size() - 32; ++i) {
        const double ideal = kToneLevel * std::sin(2 * kPi * kToneHz * static_cast<double>(i) / kTargetSampleRate);
        worst = std::max(worst, std::abs(out[i] - ideal));
      }
      EXPECT_LT(worst, 0.02);
    }
  }
}

// Ending a signal that is shorter than a chunk, or empty, or a second time in a row.
TEST(SampleRateConverter, FinishTakesAShortLastPieceAndEndsCleanly) {
  auto converter = SampleRateConverter::create(48000);
  ASSERT_TRUE(converter);
  std::vector<float> out;
  ASSERT_TRUE((*converter)->finish({}, out));
  EXPECT_TRUE(out.empty());
  const std::vector<float> short_piece = tone(300, 48000);
  ASSERT_TRUE((*converter)->finish(short_piece, out));
  EXPECT_NEAR(static_cast<double>(out.size()), 100.0, 1.0);
  ASSERT_TRUE((*converter)->finish({}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE((*converter)->finish(tone(kConverterChunk + 1, 48000), out));
}

}  // namespace
}  // namespace quillora::audio
