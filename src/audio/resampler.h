#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"

// Sample-rate conversion to 16 kHz with soxr, in fixed input chunks of 1024 samples.
namespace quillora::audio {

inline constexpr uint32_t kTargetSampleRate = 16000;
inline constexpr size_t kConverterChunk = 1024;

class SampleRateConverter {
 public:
  // A mono converter from `input_rate` to 16000 Hz.
  static Result<std::unique_ptr<SampleRateConverter>> create(uint32_t input_rate);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Converts exactly one chunk of 1024 input samples; `out` receives the output produced
  // (its length varies from chunk to chunk with the converter's delay).
  Status convert(std::span<const float> chunk, std::vector<float>& out);
  // The end of the signal: converts `last` (at most 1024 samples, maybe none) and drains
  // what the converter still holds back, so that the whole input has come out (about
  // its length × 16000 / input rate in all). The converter starts a fresh signal after.
  Status finish(std::span<const float> last, std::vector<float>& out);

 private:
  SampleRateConverter(void* soxr, uint32_t input_rate);
  // Feeds `in` and appends all the output ready so far.
  Status feed(std::span<const float> in, std::vector<float>& out);
  void* soxr_;
  uint32_t input_rate_;
  std::vector<float> scratch_;
};

// The worker's conversion stage: without a converter chunks pass through unchanged;
// with one they are gathered into 1024-sample chunks and converted.
class FrameResampler {
 public:

  explicit FrameResampler(std::unique_ptr<SampleRateConverter> converter) : converter_(std::move(converter)) {
    input_.reserve(kConverterChunk);
  }

  // Hands 16 kHz audio for `chunk` to `sink` (maybe none yet, maybe more than one piece).
  template <typename F>
  void push(std::span<const float> chunk, F&& sink) {
    if (!converter_) {
      sink(chunk);
      return;
    }
    while (!chunk.empty()) {
      size_t take = std::min(chunk.size(), kConverterChunk - input_.size());
      input_.insert(input_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk = chunk.subspan(take);
      if (input_.size() == kConverterChunk) convert_input(sink);
    }
  }

  // The end of a recording: converts the partial converter chunk and drains the converter,
  // so the last milliseconds heard reach `sink` too; the next chunk starts a fresh signal.
  template <typename F>
  void finish(F&& sink) {
    if (!converter_) return;
    // A failed conversion loses the tail; the converter is ready for a fresh signal all the same.
    if (converter_->finish(input_, output_) && !output_.empty()) sink(std::span<const float>(output_));
    input_.clear();
  }

  bool converting() const { return converter_ != nullptr; }

 private:
  template <typename F>
  void convert_input(F& sink) {
    // A failed conversion loses this chunk's output; the input is dropped all the same.
    if (converter_->convert(input_, output_)) sink(std::span<const float>(output_));
    input_.clear();
  }

  std::unique_ptr<SampleRateConverter> converter_;
  std::vector<float> input_;
  std::vector<float> output_;
};

}  // namespace quillora::audio
