/*
 * Runs the real detector over silence, noise and a spoken sentence, and checks its scores, its
 * memory between frames and its load errors. spoken_sentence() supplies the samples,
 * probabilities() feeds them in frame by frame, and each test loads its own model. The model
 * carries state from call to call, so frames go in order and reset() separates unrelated signals.
 */
#include "speech/silero_vad.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

namespace quillora::speech {
namespace {

constexpr size_t kFrame = SileroVadModel::kFrameSamples;

// The espeak-ng sentence as 16 kHz floats: a 16-bit mono WAV read chunk by chunk and
// brought to 16 kHz by linear interpolation (good enough for a detector test).
std::vector<float> spoken_sentence() {
  std::ifstream in(SPEECH_TEST_WAV, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  uint32_t rate = 0;
  std::vector<float> pcm;
  // Chunks begin after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") rate = u32(at + 12);
    if (id == "data") {
      // Clipping to the bytes left keeps an oversized length field from reading past the file.
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      pcm.resize(n);
      for (size_t i = 0; i < n; ++i) {
        int16_t s = 0;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        pcm[i] = static_cast<float>(s) / 32768.0f;
      }
    }
    // RIFF pads odd chunks to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  EXPECT_GT(rate, 0u);
  EXPECT_FALSE(pcm.empty());
  // The EXPECTs above don't stop the function, so max() keeps a missing rate from dividing by
  // zero. At 22050 Hz, output sample 1 sits at position 1.378, a blend of inputs 1 and 2.
  std::vector<float> out(static_cast<size_t>(static_cast<double>(pcm.size()) * 16000 / std::max(rate, 1u)));
  for (size_t i = 0; i < out.size(); ++i) {
    const double pos = static_cast<double>(i) * rate / 16000;
    const size_t k = static_cast<size_t>(pos);
    const double frac = pos - static_cast<double>(k);
    out[i] = static_cast<float>(pcm[k] * (1 - frac) + (k + 1 < pcm.size() ? pcm[k + 1] : 0.0f) * frac);
  }
  return out;
}

std::vector<float> probabilities(SileroVadModel& vad, const std::vector<float>& samples) {
  std::vector<float> out;
  // A trailing partial frame is dropped: 1000 samples give two frames of 480 and leave 40 unused.
  for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    auto p = vad.probability(std::span<const float>(samples).subspan(at, kFrame));
    EXPECT_TRUE(p) << p.error().message;
    // A failed frame still takes its place in the result, as a value no probability can have.
    out.push_back(p ? *p : -1.0f);
  }
  return out;
}

float mean(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0f) / static_cast<float>(v.size()); }

std::unique_ptr<SileroVadModel> load() {
  auto vad = SileroVadModel::load(SILERO_VAD_MODEL);
  EXPECT_TRUE(vad) << vad.error().message;
  // Null lets the caller's ASSERT_TRUE end the test; ASSERT macros can't be used in a function
  // that returns a value.
  return vad ? std::move(*vad) : nullptr;
}

TEST(SileroVad, SpeechScoresHigherThanSilenceAndNoise) {
  auto vad = load();
  ASSERT_TRUE(vad);
  const auto silence = probabilities(*vad, std::vector<float>(kFrame * 50, 0.0f));
  vad->reset();
  // The fixed seed repeats the same engine sequence on each run.
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss(0.0f, 0.02f);
  std::vector<float> noise(kFrame * 50);
  for (auto& s : noise) s = gauss(rng);
  const auto noisy = probabilities(*vad, noise);
  vad->reset();
  const auto speech = probabilities(*vad, spoken_sentence());

  EXPECT_LT(*std::max_element(silence.begin(), silence.end()), 0.1f);
  auto sorted = speech;
  std::sort(sorted.begin(), sorted.end());
  const float speech_median = sorted[sorted.size() / 2];
  EXPECT_GT(speech_median, 0.5f) << "most frames of a spoken sentence are speech";
  EXPECT_GT(speech_median, mean(noisy) + 0.3f);
  EXPECT_GT(mean(speech), mean(silence) + 0.3f);
}

TEST(SileroVad, KeepsItsRecurrentStateBetweenFramesUntilReset) {
  auto vad = load();
  ASSERT_TRUE(vad);
  const auto sentence = spoken_sentence();
  // Frame 40 counts from zero and ends at sample 41 * 480 = 19680.
  ASSERT_GT(sentence.size(), kFrame * 41);
  const std::span<const float> frame40 = std::span<const float>(sentence).subspan(kFrame * 40, kFrame);

  // Scored straight after loading, this is the baseline without history; the call itself changes
  // the state, hence the reset before the replay.
  const float fresh = *vad->probability(frame40);
  vad->reset();
  for (size_t i = 0; i < 40; ++i) ASSERT_TRUE(vad->probability(std::span<const float>(sentence).subspan(kFrame * i, kFrame)));
  const float after_history = *vad->probability(frame40);
  EXPECT_NE(fresh, after_history) << "the frames before change the answer";

  vad->reset();
  EXPECT_EQ(*vad->probability(frame40), fresh) << "reset forgets the history";
}

TEST(SileroVad, RefusesWrongFrameSizesAndMissingFiles) {
  auto vad = load();
  ASSERT_TRUE(vad);
  const std::vector<float> short_frame(479, 0.0f);
  const auto p = vad->probability(short_frame);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "expected 480 samples, got 479");

  const auto missing = SileroVadModel::load("/nonexistent/silero_vad_v4.onnx");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("silero_vad_v4.onnx: file not found")) << missing.error().message;
  const auto folder = SileroVadModel::load(std::string(SPEECH_TEST_MODELS).append("/parakeet"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("parakeet: not a file in ")) << folder.error().message;

  // This file exists, so the failure comes from checking the model's inputs, not from the path
  // checks above.
  const auto wrong = SileroVadModel::load(std::string(SPEECH_TEST_MODELS) + "/parakeet/nemo128.onnx");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("nemo128.onnx: the model has no input named \"input\""))
      << wrong.error().message;
}

}  // namespace
}  // namespace quillora::speech
