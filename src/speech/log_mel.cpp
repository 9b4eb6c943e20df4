/*
 * Turns 16 kHz samples into rows of log-mel values, for a whole signal at once or piece by piece.
 * Both paths pre-emphasise the samples, put half an FFT of zeros before them and pass the buffer
 * to frames_from_padded, which windows and transforms a frame and sums its power into bands. The
 * extractor prepares its window, FFT plan and band ranges in the constructor. The streaming class
 * keeps a reference to an extractor, which must outlive it; pieces go through feed in signal
 * order, then finish closes the signal.
 */
#include "speech/log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <kissfft/kiss_fftr.h>

namespace quillora::speech {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kMinLogHz = 1000.0;
constexpr double kMinLogMel = 15.0;
// Above 1000 Hz, 27 mels multiply the frequency by 6.4.
const double kLogStep = std::log(6.4) / 27.0;

// The linear and logarithmic parts meet at 1000 * 3 / 200 = 15 mel; mel_to_hz is the inverse and
// must change with it.
double hz_to_mel(double hz) {
  return hz < kMinLogHz ? hz * 3.0 / 200.0 : kMinLogMel + std::log(hz / kMinLogHz) / kLogStep;
}

double mel_to_hz(double mel) {
  return mel < kMinLogMel ? mel * 200.0 / 3.0 : kMinLogHz * std::exp(kLogStep * (mel - kMinLogMel));
}

}  // namespace

std::vector<float> slaney_mel_filter_bank() {
  std::vector<double> bin_hz(kFftBins);
  for (size_t k = 0; k < kFftBins; ++k) bin_hz[k] = static_cast<double>(k) * kSampleRate / kFftSize;
  const double top = hz_to_mel(kSampleRate / 2);
  // Band j rises from point j to j + 1 and falls to j + 2, so the last band needs two points more
  // than there are bands.
  std::vector<double> points(kMelBands + 2);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(kMelBands + 1));
  }
  std::vector<float> bank(kMelBands * kFftBins);
  for (size_t j = 0; j < kMelBands; ++j) {
    const double lower = points[j], centre = points[j + 1], upper = points[j + 2];
    // A triangle of this height over its width in Hz has area 1, so wide high bands do not
    // outweigh narrow low ones.
    const double scale = 2.0 / (upper - lower);
    for (size_t k = 0; k < kFftBins; ++k) {
      const double rising = (bin_hz[k] - lower) / (centre - lower);
      const double falling = (upper - bin_hz[k]) / (upper - centre);
      const float weight = static_cast<float>(std::max(0.0, std::min(rising, falling)));
      bank[j * kFftBins + k] = static_cast<float>(weight * scale);
    }
  }
  return bank;
}

struct LogMelExtractor::Fft {
  kiss_fftr_cfg cfg = nullptr;
  ~Fft() { kiss_fftr_free(cfg); }
};

LogMelExtractor::LogMelExtractor(std::vector<float> filter_bank)
    : filter_bank_(std::move(filter_bank)), window_(kFftSize, 0.0f), fft_(std::make_unique<Fft>()) {
  filter_bank_.resize(kMelBands * kFftBins, 0.0f);  // a short bank reads as zero weights
  // Symmetric Hann window of 400 samples in the middle of the 512-sample frame.
  const size_t offset = (kFftSize - kMelWindow) / 2;
  // The offset is (512 - 400) / 2 = 56, so entries 56 to 455 hold the window. Dividing by 399
  // brings both ends to zero.
  for (size_t i = 0; i < kMelWindow; ++i) {
    window_[offset + i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kMelWindow - 1)));
  }
  fft_->cfg = kiss_fftr_alloc(static_cast<int>(kFftSize), 0, nullptr, nullptr);
  // A band touches only a few bins; summing just those is ten times faster.
  for (size_t j = 0; j < kMelBands; ++j) {
    const float* weights = filter_bank_.data() + j * kFftBins;
    size_t first = 0;
    size_t last = kFftBins;
    while (first < kFftBins && weights[first] == 0.0f) ++first;
    while (last > first && weights[last - 1] == 0.0f) --last;
    // A band with no weights gets the empty range [257, 257), and its output is then the log of
    // the guard alone.
    band_bins_.emplace_back(first, last);
  }
}

// Defined here because unique_ptr can delete Fft only where the type is complete.
LogMelExtractor::~LogMelExtractor() = default;

std::vector<float> LogMelExtractor::compute(std::span<const float> samples) const {
  const size_t n = samples.size();
  // The last frame stays inside the padding: 1000 samples give 7 frames, the last reading 960 to
  // 1472 of 1512 values. An empty signal still gives one frame.
  const size_t frames = frame_count(n);
  const size_t pad = kFftSize / 2;
  // Pre-emphasised signal with the centring padding around it.
  std::vector<float> padded(n + 2 * pad, 0.0f);
  for (size_t i = 0; i < n; ++i) padded[pad + i] = samples[i] - (i ? 0.97f * samples[i - 1] : 0.0f);

  std::vector<float> out(frames * kMelBands);
  frames_from_padded(padded.data(), frames, out.data());
  return out;
}

void LogMelExtractor::frames_from_padded(const float* padded, size_t frames, float* out) const {
  std::vector<kiss_fft_scalar> frame(kFftSize);
  std::vector<kiss_fft_cpx> spectrum(kFftBins);
  std::vector<float> power(kFftBins);
  constexpr float kLogGuard = 5.960464477539063e-08f;  // 2^-24
  for (size_t f = 0; f < frames; ++f) {
    const float* source = padded + f * kMelHop;
    for (size_t i = 0; i < kFftSize; ++i) frame[i] = source[i] * window_[i];
    // The real transform uses scratch space inside the plan, so calls on one extractor must not
    // overlap in time.
    kiss_fftr(fft_->cfg, frame.data(), spectrum.data());
    for (size_t k = 0; k < kFftBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    float* row = out + f * kMelBands;
    for (size_t j = 0; j < kMelBands; ++j) {
      const float* weights = filter_bank_.data() + j * kFftBins;
      float sum = 0.0f;
      for (size_t k = band_bins_[j].first; k < band_bins_[j].second; ++k) sum += weights[k] * power[k];
      // The guard keeps the log finite for silence.
      row[j] = std::log(sum + kLogGuard);
    }
  }
}

StreamingLogMel::StreamingLogMel(const LogMelExtractor& extractor)
    : extractor_(extractor), padded_(kFftSize / 2, 0.0f) {}

void StreamingLogMel::feed(std::span<const float> samples, std::vector<float>& out) {
  for (const float sample : samples) {
    // The previous sample carries over between pieces, so where the signal is cut does not change
    // the result.
    padded_.push_back(sample - (fed_ ? 0.97f * previous_ : 0.0f));
    previous_ = sample;
    ++fed_;
  }
  emit_ready(out);
}

void StreamingLogMel::emit_ready(std::vector<float>& out) {
  if (padded_.size() < kFftSize) return;
  // Counts whole frames in the buffer: 512 or 671 values give one, 672 give two.
  size_t ready = (padded_.size() - kFftSize) / kMelHop + 1;
  // Never past the frames the whole signal has (a frame ends at most half an FFT after it).
  ready = std::min(ready, LogMelExtractor::frame_count(fed_) - frames_done_);
  if (ready == 0) return;
  const size_t at = out.size();
  out.resize(at + ready * kMelBands);
  extractor_.frames_from_padded(padded_.data(), ready, out.data() + at);
  frames_done_ += ready;
  // Drops one hop per frame, not a frame's length: the next frame shares 352 samples with the last
  // one written.
  padded_.erase(padded_.begin(), padded_.begin() + static_cast<std::ptrdiff_t>(ready * kMelHop));
}

// The added zeros mark the end of the signal, so feed must not follow; a repeated call adds no
// frames.
void StreamingLogMel::finish(std::vector<float>& out) {
  padded_.resize(padded_.size() + kFftSize / 2, 0.0f);
  emit_ready(out);
}

}  // namespace quillora::speech
