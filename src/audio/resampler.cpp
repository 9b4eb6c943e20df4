/*
 * Wraps one soxr stream that turns mono floats at a given rate into 16 kHz ones. Whole chunks and
 * the closing piece both go through feed, which appends to an output vector its callers have
 * emptied first. soxr keeps filter state between calls, so pieces must come in signal order;
 * finish flushes that state and clears it for the next signal. Each soxr call writes into one
 * scratch buffer, from which the samples are copied out.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <cmath>

#include <fmt/format.h>

namespace quillora::audio {

Result<std::unique_ptr<SampleRateConverter>> SampleRateConverter::create(uint32_t input_rate) {
  if (input_rate == 0) return fail("invalid input sample rate 0");
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t soxr = soxr_create(static_cast<double>(input_rate), static_cast<double>(kTargetSampleRate), 1, &error, &io,
                            &quality, nullptr);
  if (error || !soxr) {
    if (soxr) soxr_delete(soxr);
    return fail(fmt::format("cannot create the sample-rate converter: {}", error ? error : "unknown error"));
  }
  return std::unique_ptr<SampleRateConverter>(new SampleRateConverter(soxr, input_rate));
}

SampleRateConverter::SampleRateConverter(void* soxr, uint32_t input_rate) : soxr_(soxr), input_rate_(input_rate) {
  // Room for one chunk at the nominal ratio, rounded up, plus 64: from 48000 Hz, 1024 × 16000 /
  // 48000 gives 342, so 406 samples. A larger burst is not lost, since the loops below call again
  // whenever the buffer comes back full.
  size_t expected = static_cast<size_t>(std::ceil(static_cast<double>(kConverterChunk) * kTargetSampleRate / input_rate_));
  scratch_.resize(expected + 64);
}

SampleRateConverter::~SampleRateConverter() { soxr_delete(static_cast<soxr_t>(soxr_)); }

Status SampleRateConverter::convert(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != kConverterChunk)
    return fail(fmt::format("expected {} input samples, got {}", kConverterChunk, chunk.size()));
  out.clear();
  return feed(chunk, out);
}

Status SampleRateConverter::feed(std::span<const float> chunk, std::vector<float>& out) {
  auto* soxr = static_cast<soxr_t>(soxr_);
  const float* in = chunk.data();
  size_t left = chunk.size();
  // Feed the whole chunk and collect everything the converter has ready; a call with no
  // input (but a non-null pointer) only drains.
  for (;;) {
    size_t used = 0;
    size_t made = 0;
    soxr_error_t error = soxr_process(soxr, in, left, &used, scratch_.data(), scratch_.size(), &made);
    if (error) return fail(fmt::format("sample-rate conversion failed: {}", error));
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(made));
    // Input left, none taken and nothing produced would repeat forever, so it ends as an error.
    if (used == 0 && made == 0 && left > 0) return fail("sample-rate conversion made no progress");
    in += used;
    left -= used;
    // A full buffer may hide more output, so the loop goes on with no input until a call leaves
    // room in it.
    if (left == 0 && made < scratch_.size()) break;
  }
  return ok();
}

Status SampleRateConverter::finish(std::span<const float> last, std::vector<float>& out) {
  out.clear();
  auto* soxr = static_cast<soxr_t>(soxr_);
  Status done = ok();
  if (last.size() > kConverterChunk)
    done = fail(fmt::format("expected at most {} input samples, got {}", kConverterChunk, last.size()));
  // An empty piece still needs a pointer: a null one would end the signal before it.
  static constexpr float kNothing = 0.0f;
  if (done) done = feed(last.empty() ? std::span<const float>(&kNothing, 0) : last, out);
  // End of input: the converter hands out what its filter still holds.
  while (done) {
    size_t made = 0;
    soxr_error_t error = soxr_process(soxr, nullptr, 0, nullptr, scratch_.data(), scratch_.size(), &made);
    if (error) {
      done = fail(fmt::format("sample-rate conversion failed: {}", error));
      break;
    }
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(made));
    if (made < scratch_.size()) break;
  }
  // Reached on every path, a refused or failed piece included, because the end of input closes the
  // old signal for soxr. A failure here is reported only if nothing failed earlier.
  if (soxr_error_t error = soxr_clear(soxr); error && done)
    done = fail(fmt::format("cannot reset the sample-rate converter: {}", error));
  return done;
}

}  // namespace quillora::audio
