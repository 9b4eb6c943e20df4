#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// Log-mel features for the diarizer: 16 kHz audio, 25 ms Hann windows every 10 ms, a
// 512-point FFT, 128 Slaney mel bands from 0 to 8000 Hz.
namespace quillora::speech {

inline constexpr size_t kMelBands = 128;
inline constexpr size_t kFftSize = 512;
inline constexpr size_t kFftBins = kFftSize / 2 + 1;  // 257
inline constexpr size_t kMelWindow = 400;
inline constexpr size_t kMelHop = 160;

// The Slaney-style mel filter bank with area normalisation: kMelBands rows of kFftBins
// weights, row-major, for a 512-point FFT at 16000 Hz from 0 Hz to 8000 Hz.
std::vector<float> slaney_mel_filter_bank();

// Computes log(mel power + 2^-24) frames. Frames are centred on multiples of the hop
// (the signal is padded with zeros by half an FFT on both sides), so n samples give
// n / 160 + 1 frames; the signal gets a 0.97 pre-emphasis first.
class LogMelExtractor {
 public:
  explicit LogMelExtractor(std::vector<float> filter_bank);
  ~LogMelExtractor();
  LogMelExtractor(const LogMelExtractor&) = delete;
  LogMelExtractor& operator=(const LogMelExtractor&) = delete;

  static size_t frame_count(size_t samples) { return samples / kMelHop + 1; }
  // Frame-major: frame_count(samples.size()) rows of kMelBands values.
  std::vector<float> compute(std::span<const float> samples) const;
  // `frames` rows into `out` from the pre-emphasised, padded signal: frame f reads
  // padded[f * kMelHop, f * kMelHop + kFftSize).
  void frames_from_padded(const float* padded, size_t frames, float* out) const;

 private:
  struct Fft;
  std::vector<float> filter_bank_;
  std::vector<std::pair<size_t, size_t>> band_bins_;  // each band's non-zero bins [first, last)
  std::vector<float> window_;  // kFftSize long: the Hann window centred, zeros around
  std::unique_ptr<Fft> fft_;
};

// The same frames as LogMelExtractor::compute, for a signal given a piece at a time:
// each piece adds the frames it completes, the end adds the rest. Holds one frame's span
// of the signal beyond what the pieces add.
class StreamingLogMel {
 public:
  explicit StreamingLogMel(const LogMelExtractor& extractor);
  // Appends the frames completed by `samples` to `out` (frame-major).
  void feed(std::span<const float> samples, std::vector<float>& out);
  // Appends the last frames (the signal padded with zeros at its end).
  void finish(std::vector<float>& out);
  size_t samples_fed() const { return fed_; }

 private:
  void emit_ready(std::vector<float>& out);
  const LogMelExtractor& extractor_;
  std::vector<float> padded_;  // from the next frame's first sample on
  size_t fed_ = 0;
  size_t frames_done_ = 0;
  float previous_ = 0.0f;
};

}  // namespace quillora::speech
