#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"

namespace Ort {
struct Session;
struct Value;
}  // namespace Ort

namespace quillora::speech {

// The file the build installs beside the program: resources/models/silero_vad_v4.onnx.
inline constexpr const char* kSileroVadModelPath = "models/silero_vad_v4.onnx";

// Runs the Silero voice-activity model (version 4: inputs "input", "sr", "h", "c";
// outputs "output", "hn", "cn") on 30 ms frames at 16 kHz. The recurrent state is kept
// from one frame to the next. One intra-op and one inter-op thread, so a frame is
// evaluated on the caller's thread. Not for use by two threads at once.
class SileroVadModel {
 public:
  static constexpr size_t kFrameSamples = 480;
  static constexpr int64_t kSampleRate = 16000;

  static Result<std::unique_ptr<SileroVadModel>> load(const std::filesystem::path& path);
  ~SileroVadModel();

  // The speech probability of one 480-sample frame, in [0, 1].
  Result<float> probability(std::span<const float> frame);
  // Forgets the recurrent state.
  void reset();

 private:
  SileroVadModel();

  std::unique_ptr<Ort::Session> session_;
  std::vector<float> frame_;
  int64_t sample_rate_ = kSampleRate;
  std::array<std::array<std::vector<float>, 2>, 2> states_;  // [current/next][h/c]
  std::vector<int64_t> state_shape_;
  std::vector<int64_t> sr_shape_;
  size_t current_ = 0;
  float output_ = 0.0f;
  struct Values;
  std::unique_ptr<Values> values_;
};

}  // namespace quillora::speech
