#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/recorder_callbacks.h"

// 16 band levels in [0, 1] from the raw microphone signal, 400 Hz to 4000 Hz, one
// 512-point analysis per 512 gathered samples.
namespace quillora::audio {

inline constexpr size_t kSpectrumFftSize = 512;
inline constexpr size_t kSpectrumBands = 16;

class SpectrumVisualizer {
 public:
  explicit SpectrumVisualizer(uint32_t sample_rate);
  ~SpectrumVisualizer();
  SpectrumVisualizer(const SpectrumVisualizer&) = delete;
  SpectrumVisualizer& operator=(const SpectrumVisualizer&) = delete;

  // Gathers a chunk at the stream's rate; with 512 samples gathered, analyses the first 512,
  // drops the rest and hands the levels to `callback` (when set).
  void feed(std::span<const float> chunk, const SpectrumCallback* callback);
  // Forgets the gathered samples.
  void clear() { samples_.clear(); }

  // The FFT bins (start, end exclusive) summed for each band.
  const std::array<std::pair<size_t, size_t>, kSpectrumBands>& bands() const { return bands_; }

  // The levels of one 512-sample window (exposed for tests).
  std::vector<float> analyse(std::span<const float> window);

 private:
  struct Fft;
  std::array<float, kSpectrumFftSize> window_{};
  std::array<std::pair<size_t, size_t>, kSpectrumBands> bands_{};
  std::vector<float> samples_;
  std::unique_ptr<Fft> fft_;
};

}  // namespace quillora::audio
