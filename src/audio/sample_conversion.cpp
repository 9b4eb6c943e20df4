/*
 * Turns raw device buffers into mono float blocks and stream errors into messages for the owner.
 * The format is checked once, when the data callback is made; after that each buffer is mixed by
 * the template instance for its sample type and sent on as its own block. Errors take a separate
 * callback, which logs the message before handing it over.
 */
#include "audio/sample_conversion.h"

#include <cstring>

#include <fmt/format.h>

#include "core/log.h"

namespace quillora::audio {
namespace {

template <typename T>
T load(const std::byte* at) {
  // Copied byte by byte rather than read through a cast pointer, so the data need not be aligned
  // for T.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
void mix(const std::byte* data, size_t n, uint16_t channels, std::vector<float>& out) {
  out.clear();
  if (channels <= 1) {
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(sample_to_f32(load<T>(data + i * sizeof(T))));
    return;
  }
  // Integer division leaves out an incomplete frame: 7 stereo samples make 3 frames.
  size_t frames = n / channels;
  out.reserve(frames);
  const float divisor = static_cast<float>(channels);
  for (size_t f = 0; f < frames; ++f) {
    const std::byte* frame = data + f * channels * sizeof(T);
    // Adding to -0.0 keeps the first sample exactly, its sign included; from +0.0, a frame of
    // negative zeros would come out positive.
    float sum = -0.0f;
    for (uint16_t c = 0; c < channels; ++c) sum += sample_to_f32(load<T>(frame + c * sizeof(T)));
    // Stereo I16 samples 16384 and -8192 become 0.5 and -0.25, and their mean is 0.125.
    out.push_back(sum / divisor);
  }
}

}  // namespace

bool capture_format_supported(platform::SampleFormat format) {
  using F = platform::SampleFormat;
  // Must list the same formats as the switch in mix_to_mono: one accepted only here would yield
  // nothing but empty blocks.
  return format == F::I8 || format == F::I16 || format == F::I32 || format == F::U8 || format == F::F32;
}

void mix_to_mono(platform::SampleFormat format, const platform::InputBuffer& buffer, uint16_t channels,
                 std::vector<float>& out) {
  using F = platform::SampleFormat;
  switch (format) {
    case F::I8: mix<int8_t>(buffer.data, buffer.sample_count, channels, out); return;
    case F::U8: mix<uint8_t>(buffer.data, buffer.sample_count, channels, out); return;
    case F::I16: mix<int16_t>(buffer.data, buffer.sample_count, channels, out); return;
    case F::I32: mix<int32_t>(buffer.data, buffer.sample_count, channels, out); return;
    case F::F32: mix<float>(buffer.data, buffer.sample_count, channels, out); return;
    default: out.clear(); return;
  }
}

Result<platform::InputDataCallback> make_data_callback(platform::SampleFormat format, uint16_t channels,
                                                       SampleSender sender) {
  if (!capture_format_supported(format))
    return fail(fmt::format("unsupported sample format: {}", platform::sample_format_name(format)));
  if (channels == 0) channels = 1;
  // The mono buffer is kept between calls; each call sends a copy of exactly its length.
  auto mono = std::make_shared<std::vector<float>>();
  // Copies of this callback share the one mono buffer, so their calls must not overlap.
  return platform::InputDataCallback(
      [format, channels, mono, sender = std::move(sender)](const platform::InputBuffer& buffer) {
        mix_to_mono(format, buffer, channels, *mono);
        if (!sender.send(SampleBlock(mono->begin(), mono->end())))
          log::error(kRecorderLogTarget, "Failed to send samples");
      });
}

std::string stream_error_message(const platform::StreamError& error) {
  if (error.kind == platform::StreamError::Kind::DeviceNotAvailable)
    return "The microphone is no longer available: it was unplugged, or the sound server stopped.";
  return fmt::format("The microphone stream failed: {}", error.description);
}

platform::StreamErrorCallback make_stream_error_callback(std::shared_ptr<RecorderErrorCallback> error_callback) {
  return [error_callback = std::move(error_callback)](const platform::StreamError& error) {
    std::string message = stream_error_message(error);
    log::error(kRecorderLogTarget, "Stream error: {}", message);
    // Both the pointer and the function it points to may be empty; the message is moved only after
    // it was logged.
    if (error_callback && *error_callback) (*error_callback)(RecorderError{RecorderError::Kind::Stream, std::move(message)});
  };
}

}  // namespace quillora::audio
