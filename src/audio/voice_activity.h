#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"

// The voice-activity gate: the detector interface, the Silero detector over a model runner,
// and the smoothing detector that adds pre-roll, onset and hangover.
namespace quillora::audio {

inline constexpr size_t kVadFrameSamples = 480;
inline constexpr uint32_t kVadSampleRate = 16000;
inline constexpr float kSileroThreshold = 0.28f;
inline constexpr size_t kVadPrefillFrames = 20;
inline constexpr size_t kVadHangoverFrames = 20;
inline constexpr size_t kVadOnsetFrames = 1;

// What to keep of one frame: Speech with the samples to keep (valid until the next call on
// the same detector), or Noise.
class VadFrame {
 public:
  static VadFrame speech(std::span<const float> samples) { return VadFrame(true, samples); }
  static VadFrame noise() { return VadFrame(false, {}); }
  bool is_speech() const { return speech_; }
  std::span<const float> samples() const { return samples_; }

 private:
  VadFrame(bool is_speech, std::span<const float> samples) : speech_(is_speech), samples_(samples) {}
  bool speech_;
  std::span<const float> samples_;
};

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  // Feeds one frame and says what to keep of it.
  virtual Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  // Feeds one frame and says whether it counts as voice.
  virtual Result<bool> is_voice(std::span<const float> frame) = 0;
  // Forgets the smoothing state.
  virtual void reset() = 0;
};

// What the Silero detector needs of the model runner: one 480-sample frame at 16 kHz in,
// a speech probability in [0, 1] out (or an error text), its recurrent state kept from
// frame to frame until reset_state().
class VadModelRunner {
 public:
  virtual ~VadModelRunner() = default;
  virtual Result<float> speech_probability(std::span<const float> frame) = 0;
  virtual void reset_state() = 0;
};

// Opens a model file for a sample rate.
using VadModelLoader =
    std::function<Result<std::unique_ptr<VadModelRunner>>(const std::filesystem::path& model, uint32_t sample_rate)>;

class SileroVad final : public VoiceActivityDetector {
 public:
  SileroVad(std::unique_ptr<VadModelRunner> runner, float threshold);
  // Opens `model` with the loader at 16 kHz; fails with "Failed to create VAD: {}".
  static Result<std::unique_ptr<SileroVad>> open(const VadModelLoader& loader, const std::filesystem::path& model,
                                                 float threshold = kSileroThreshold);

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  // Does nothing: the runner's recurrent state carries over.
  void reset() override {}

  float threshold() const { return threshold_; }

 private:
  Result<bool> judge(std::span<const float> frame);
  std::unique_ptr<VadModelRunner> runner_;
  float threshold_;
};

class SmoothedVad final : public VoiceActivityDetector {
 public:
  SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill_frames = kVadPrefillFrames,
              size_t hangover_frames = kVadHangoverFrames, size_t onset_frames = kVadOnsetFrames);

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  void reset() override;

  bool in_speech() const { return in_speech_; }
  size_t buffered_frames() const { return frame_buffer_.size(); }

 private:
  // A copy of one recent frame and whether it has already been returned as speech, so an
  // onset never returns a frame twice.
  struct BufferedFrame {
    std::vector<float> samples;
    bool returned = false;
  };

  std::deque<BufferedFrame> frame_buffer_;
  std::vector<float> temp_out_;
  std::unique_ptr<VoiceActivityDetector> inner_;
  size_t prefill_frames_;
  size_t hangover_frames_;
  size_t onset_frames_;
  size_t hangover_counter_ = 0;
  size_t onset_counter_ = 0;
  bool in_speech_ = false;
};

// The detector stack of the system: SmoothedVad (20, 20, 1) over SileroVad (0.28).
Result<std::unique_ptr<VoiceActivityDetector>> make_smoothed_silero_vad(const VadModelLoader& loader,
                                                                        const std::filesystem::path& model);

}  // namespace quillora::audio
