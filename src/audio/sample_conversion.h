#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/channel.h"
#include "audio/recorder_callbacks.h"
#include "core/result.h"
#include "platform/audio_capture.h"

// The capture callbacks: device buffers of the five supported sample formats become mono
// 32-bit float blocks at the device's rate, sent to the audio worker.
namespace quillora::audio {

using SampleBlock = std::vector<float>;
using SampleSender = Channel<SampleBlock>::Sender;

// The exact conversions of one sample; nothing is clamped.
inline float sample_to_f32(int8_t s) { return static_cast<float>(s) * 0.0078125f; }
inline float sample_to_f32(uint8_t s) { return static_cast<float>(static_cast<int8_t>(s ^ 0x80u)) * 0.0078125f; }
inline float sample_to_f32(int16_t s) { return static_cast<float>(s) * 0.000030517578125f; }
inline float sample_to_f32(int32_t s) { return static_cast<float>(s) * (1.0f / 2147483648.0f); }
inline float sample_to_f32(float s) { return s; }

// Whether the capture path can take this format (I8, I16, I32, U8, F32).
bool capture_format_supported(platform::SampleFormat format);

// Fills `out` (emptied first) with the mono mix of one interleaved buffer: the mean of each
// whole frame's channels, summed in channel order from -0.0; trailing samples of an
// incomplete frame are dropped. `format` must be supported.
void mix_to_mono(platform::SampleFormat format, const platform::InputBuffer& buffer, uint16_t channels,
                 std::vector<float>& out);

// The data callback for a stream of `format` and `channels`: converts each buffer and sends
// it as one block (an empty one included). Fails with "unsupported sample format: {format}".
Result<platform::InputDataCallback> make_data_callback(platform::SampleFormat format, uint16_t channels,
                                                       SampleSender sender);

// "The microphone is no longer available: ..." or "The microphone stream failed: ...".
std::string stream_error_message(const platform::StreamError& error);

// The stream error callback: logs the failure and hands it to `error_callback` (when set)
// as a Stream error.
platform::StreamErrorCallback make_stream_error_callback(std::shared_ptr<RecorderErrorCallback> error_callback);

}  // namespace quillora::audio
