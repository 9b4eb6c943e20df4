/*
 * Checks how raw device buffers become mono float samples, and how those samples and stream errors
 * are handed on. The first tests call the conversion directly through a helper and compare floats
 * exactly. The later ones build the data and error callbacks, call them on the test's own thread,
 * and read the results from a channel, a captured log or a vector. No audio device or worker
 * thread takes part.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sample_conversion.h"
#include "core/log.h"
#include "test_support/log_capture.h"

namespace quillora::audio {
namespace {

using platform::SampleFormat;

// T must be the C++ type that matches `format`, because the samples are passed on as plain bytes.
// The count is in samples over all channels, not in bytes or frames.
template <typename T>
std::vector<float> convert(SampleFormat format, uint16_t channels, const std::vector<T>& samples) {
  std::vector<float> out;
  mix_to_mono(format, platform::InputBuffer{reinterpret_cast<const std::byte*>(samples.data()), samples.size()},
              channels, out);
  return out;
}

TEST(SampleConversion, EachFormatConvertsExactly) {
  // Unsigned 8-bit is centred on 128: (255 - 128) / 128 = 0.9921875, and 0 gives -1.
  EXPECT_EQ(convert<uint8_t>(SampleFormat::U8, 1, {0, 128, 255}), (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  EXPECT_EQ(convert<int8_t>(SampleFormat::I8, 1, {-128, 0, 127}), (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  // The divisor is 32768, so 16384 gives 0.5 and the largest value stays just below 1.
  EXPECT_EQ(convert<int16_t>(SampleFormat::I16, 1, {-32768, 0, 16384, 32767}),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 0.999969482421875f}));
  // The largest value reaches exactly 1.0 here, because a float cannot hold 2147483647 /
  // 2147483648 and rounds it up.
  EXPECT_EQ(convert<int32_t>(SampleFormat::I32, 1,
                             {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0}),
            (std::vector<float>{1.0f, -1.0f, 0.0f}));
  // Float passes unchanged, also beyond [-1, 1].
  EXPECT_EQ(convert<float>(SampleFormat::F32, 1, {1.5f, -2.0f}), (std::vector<float>{1.5f, -2.0f}));
}

// Each output sample is the mean of one frame. In the three-channel case the second frame is (-1 +
// 0 + 0.5) / 3 = -1/6.
TEST(SampleConversion, ChannelsAreAveragedAndIncompleteFramesDropped) {
  EXPECT_EQ(convert<float>(SampleFormat::F32, 2, {0.5f, -0.5f, 1.0f, 1.0f}), (std::vector<float>{0.0f, 1.0f}));
  // Three channels, seven samples: two frames, the seventh sample is lost.
  EXPECT_EQ(convert<int16_t>(SampleFormat::I16, 3, {16384, 16384, 16384, -32768, 0, 16384, 32767}),
            (std::vector<float>{0.5f, -1.0f / 6.0f}));
  EXPECT_TRUE(convert<float>(SampleFormat::F32, 2, {0.25f}).empty());
  EXPECT_TRUE(convert<float>(SampleFormat::F32, 1, {}).empty());
  // The sum starts at -0.0: two negative zeros stay a negative zero.
  auto zero = convert<float>(SampleFormat::F32, 2, {-0.0f, -0.0f});
  ASSERT_EQ(zero.size(), 1u);
  // -0.0f == 0.0f is true, so only the sign bit can tell the two apart.
  EXPECT_TRUE(std::signbit(zero[0]));
}

TEST(SampleConversion, DataCallbackSendsOneBlockPerBuffer) {
  auto [tx, rx] = Channel<SampleBlock>::make();
  auto callback = make_data_callback(SampleFormat::U8, 2, std::move(tx));
  ASSERT_TRUE(callback);
  // Two stereo frames and a leftover 128, which must not show up in the block.
  std::vector<uint8_t> stereo{0, 0, 255, 255, 128};
  (*callback)(platform::InputBuffer{reinterpret_cast<const std::byte*>(stereo.data()), stereo.size()});
  (*callback)(platform::InputBuffer{reinterpret_cast<const std::byte*>(stereo.data()), 1});
  SampleBlock block;
  ASSERT_EQ(rx.try_recv(block), Channel<SampleBlock>::Status::Received);
  EXPECT_EQ(block, (SampleBlock{-1.0f, 0.9921875f}));
  ASSERT_EQ(rx.try_recv(block), Channel<SampleBlock>::Status::Received);
  // The one-sample buffer holds no whole frame, yet it still sends a block, an empty one.
  EXPECT_TRUE(block.empty());

  // With the worker's end gone every call logs and the stream goes on.
  rx.close();
  // The capture must exist before the two calls whose messages are compared.
  test_support::LogCapture logs;
  (*callback)(platform::InputBuffer{reinterpret_cast<const std::byte*>(stereo.data()), 2});
  (*callback)(platform::InputBuffer{reinterpret_cast<const std::byte*>(stereo.data()), 2});
  EXPECT_EQ(logs.messages(log::Level::error), (std::vector<std::string>{"Failed to send samples", "Failed to send samples"}));
}

TEST(SampleConversion, OnlyFiveFormatsHaveADataCallback) {
  for (auto format : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                      SampleFormat::F64}) {
    // Each pass needs a fresh channel, since the sender is moved into the call.
    auto [tx, rx] = Channel<SampleBlock>::make();
    auto callback = make_data_callback(format, 1, std::move(tx));
    // An unsupported format is refused when the callback is made, before any buffer arrives.
    ASSERT_FALSE(callback);
    EXPECT_EQ(callback.error().message,
              std::string("unsupported sample format: ") + std::string(platform::sample_format_name(format)));
  }
}

TEST(SampleConversion, StreamErrorsAreLoggedAndHandedOnAsStreamErrors) {
  std::vector<RecorderError> received;
  auto sink = std::make_shared<RecorderErrorCallback>([&](const RecorderError& e) { received.push_back(e); });
  test_support::LogCapture logs;
  make_stream_error_callback(sink)(platform::StreamError{platform::StreamError::Kind::DeviceNotAvailable, {}});
  make_stream_error_callback(sink)(platform::StreamError{platform::StreamError::Kind::BackendSpecific, "xrun"});
  // Without a sink the error is still logged, hence three log lines but two received errors.
  make_stream_error_callback(nullptr)(platform::StreamError{platform::StreamError::Kind::BackendSpecific, "alone"});
  const auto logged = logs.messages(log::Level::error);

  const std::string gone = "The microphone is no longer available: it was unplugged, or the sound server stopped.";
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].kind, RecorderError::Kind::Stream);
  EXPECT_EQ(received[0].message, gone);
  EXPECT_EQ(received[1].message, "The microphone stream failed: xrun");
  EXPECT_EQ(logged, (std::vector<std::string>{"Stream error: " + gone,
                                              "Stream error: The microphone stream failed: xrun",
                                              "Stream error: The microphone stream failed: alone"}));
}

}  // namespace
}  // namespace quillora::audio
