/*
 * Turns raw samples into band levels with a windowed FFT. The constructor prepares what each
 * analysis reuses: the FFT plan, a Hann window and the bin range of each band at the given rate.
 * feed() gathers chunks in samples_ until a window is full, passes it to analyse() and empties the
 * buffer before the callback runs. analyse() writes the buffers in fft_, so calls on one object
 * must not overlap.
 */
#include "audio/visualizer.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora::audio {

struct SpectrumVisualizer::Fft {
  kiss_fft_cfg cfg = nullptr;
  std::array<kiss_fft_cpx, kSpectrumFftSize> in{};
  std::array<kiss_fft_cpx, kSpectrumFftSize> out{};
  ~Fft() { kiss_fft_free(cfg); }
};

namespace {

// The negated test also catches NaN, which bin() yields for a sample rate of 0; converting it to
// size_t would be undefined.
size_t to_bin(float value) {
  if (!(value > 0.0f)) return 0;  // negative or not a number
  return static_cast<size_t>(value);
}

}  // namespace

SpectrumVisualizer::SpectrumVisualizer(uint32_t sample_rate) : fft_(std::make_unique<Fft>()) {
  fft_->cfg = kiss_fft_alloc(static_cast<int>(kSpectrumFftSize), 0, nullptr, nullptr);
  for (size_t i = 0; i < kSpectrumFftSize; ++i)
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                         static_cast<float>(kSpectrumFftSize)));
  const float rate = static_cast<float>(sample_rate);
  const float nyquist = rate * 0.5f;
  const float low = std::min(nyquist, 400.0f);
  const float high = std::min(nyquist, 4000.0f);
  const float span = high - low;
  auto bin = [&](size_t k) {
    // Squared spacing keeps low bands narrow and high ones wide: at 16 kHz band 0 is bin 12 alone,
    // band 15 is bins 114 to 127.
    float f = k >= kSpectrumBands ? high : low + span * (static_cast<float>(k) * 0.0625f) * (static_cast<float>(k) * 0.0625f);
    return to_bin(f * static_cast<float>(kSpectrumFftSize) / rate);
  };
  const size_t half = kSpectrumFftSize / 2;
  for (size_t k = 0; k < kSpectrumBands; ++k) {
    size_t start = bin(k);
    size_t end = bin(k + 1);
    // Close edges can fall in one bin, so a band takes at least one and may share it: at 48 kHz
    // bands 0 and 1 both get bin 4.
    if (end <= start) end = start + 1;
    if (start > half - 1) {
      start = half;
      end = half;
    } else if (end > half) {
      end = half;
    }
    bands_[k] = {start, end};
  }
  samples_.reserve(2 * kSpectrumFftSize);
}

SpectrumVisualizer::~SpectrumVisualizer() = default;

std::vector<float> SpectrumVisualizer::analyse(std::span<const float> window) {
  const size_t n = kSpectrumFftSize;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += window[i];
  const float mean = sum / static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) fft_->in[i] = kiss_fft_cpx{(window[i] - mean) * window_[i], 0.0f};
  kiss_fft(fft_->cfg, fft_->in.data(), fft_->out.data());

  std::vector<float> levels(kSpectrumBands, 0.0f);
  for (size_t k = 0; k < kSpectrumBands; ++k) {
    auto [start, end] = bands_[k];
    if (!(start < end && end <= n / 2)) continue;
    float power = 0.0f;
    for (size_t b = start; b < end; ++b) power += fft_->out[b].r * fft_->out[b].r + fft_->out[b].i * fft_->out[b].i;
    power /= static_cast<float>(end - start);
    float db = power > 1e-12f ? 20.0f * std::log10(std::sqrt(power) / static_cast<float>(n)) : -80.0f;
    // -55 dB maps to 0 and -8 dB to 1; -31.5 dB gives 0.5, which the next line lifts to about
    // 0.74.
    float value = std::clamp((db + 55.0f) / 47.0f, 0.0f, 1.0f);
    levels[k] = std::clamp(std::pow(value * 1.3f, 0.7f), 0.0f, 1.0f);
  }
  // Works in place, so levels[i - 1] is already smoothed; the first and last band keep their own
  // value.
  for (size_t i = 1; i + 1 < kSpectrumBands; ++i)
    levels[i] = 0.15f * levels[i - 1] + 0.7f * levels[i] + 0.15f * levels[i + 1];
  return levels;
}

void SpectrumVisualizer::feed(std::span<const float> chunk, const SpectrumCallback* callback) {
  samples_.insert(samples_.end(), chunk.begin(), chunk.end());
  if (samples_.size() < kSpectrumFftSize) return;
  std::vector<float> levels = analyse(std::span<const float>(samples_.data(), kSpectrumFftSize));
  samples_.clear();
  if (callback && *callback) (*callback)(std::move(levels));
}

}  // namespace quillora::audio
