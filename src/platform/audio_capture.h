#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// The audio device layer for capture: input devices, their configurations and input
// streams that hand interleaved buffers in the device's own format to a callback.
namespace quillora::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes per sample; I24 is packed in 3 bytes.
size_t sample_format_bytes(SampleFormat format);

// One input configuration a device supports.
struct SupportedInputConfig {
  uint16_t channels = 1;
  uint32_t min_sample_rate = 0;
  uint32_t max_sample_rate = 0;
  uint32_t min_buffer_frames = 0;  // 0 when the device does not say
  uint32_t max_buffer_frames = 0;
  SampleFormat format = SampleFormat::F32;
};

// The configuration a stream is built with.
struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// A failure of a running stream.
struct StreamError {
  enum class Kind { DeviceNotAvailable, BackendSpecific };
  Kind kind = Kind::BackendSpecific;
  std::string description;  // the backend's text, for BackendSpecific
};

// One captured buffer: `sample_count` interleaved samples (all channels of one frame,
// then the next) of the stream's format, `sample_count * sample_format_bytes(format)`
// bytes from `data`. Valid only during the call.
struct InputBuffer {
  const std::byte* data = nullptr;
  size_t sample_count = 0;
};

// Called on the layer's capture thread, one call at a time. When a stream ends for good
// (device lost, backend failure) the layer reports it through the error callback and then
// destroys the data callback, so whatever it owns is released.
using InputDataCallback = std::function<void(const InputBuffer&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. Capture runs between play() and the stream's destruction.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
  // Asks the layer to hand over the audio in blocks of about `block` (longer blocks wake
  // the capture thread less often, shorter ones bring the audio sooner). A hint: a layer
  // that cannot change it keeps its own size, and the answer comes without waiting.
  virtual void set_block_duration(std::chrono::milliseconds block) { (void)block; }
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<std::vector<SupportedInputConfig>> supported_input_configs() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  // Builds a stream with the layer's default buffer size; capture starts at play().
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  InputDataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

// The layer's entry point: the input devices and the default one.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual Result<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() = 0;
  // None when the system has no default input device (or cannot be reached).
  virtual std::shared_ptr<AudioInputDevice> default_input_device() = 0;
};

// The device whose name() equals `name`, or none.
std::shared_ptr<AudioInputDevice> find_input_device(AudioHost& host, std::string_view name);

}  // namespace quillora::platform
