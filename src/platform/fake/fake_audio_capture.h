#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

// An in-process audio device layer for tests. A test plays the capture thread: it hands
// buffers of any format, rate and channel count to the stream that is running, makes the
// stream fail, or takes the device away, each synchronously on its own thread.
namespace quillora::platform::fake {

class FakeInputDevice final : public AudioInputDevice {
 public:
  // A device whose only supported configuration is its default one.
  FakeInputDevice(std::string name, StreamConfig default_config);
  FakeInputDevice(std::string name, StreamConfig default_config, std::vector<SupportedInputConfig> supported);
  ~FakeInputDevice() override;

  Result<std::string> name() const override;
  Result<std::vector<SupportedInputConfig>> supported_input_configs() const override;
  Result<StreamConfig> default_input_config() const override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override;

  // Failures to script; each makes the named operation fail with `error` from now on.
  void fail_name(std::string error);
  void fail_supported_configs(std::string error);
  void fail_default_config(std::string error);
  void fail_build(std::string error);
  void fail_play(std::string error);

  // The configuration of the last stream built, if any.
  std::optional<StreamConfig> built_config() const;
  // True while a built stream is playing and has not ended.
  bool streaming() const;
  // The block duration the last stream built was last asked for (none: never asked). The
  // fake delivers what the test hands it whatever was asked.
  std::optional<std::chrono::milliseconds> block_duration() const;

  // Hands one buffer of interleaved samples to the playing stream's data callback.
  // Returns false (and delivers nothing) when no stream is playing.
  bool deliver_bytes(std::span<const std::byte> bytes, size_t sample_count);
  template <typename T>
  bool deliver(const std::vector<T>& samples) {
    return deliver_bytes(std::as_bytes(std::span<const T>(samples)), samples.size());
  }
  // Reports a backend-specific error; the stream goes on.
  void fail_stream(std::string description);
  // Reports the device as gone, then ends the stream and releases its data callback.
  void lose_device();

 private:
  struct StreamState;
  class Stream;

  mutable std::mutex mutex_;
  std::string name_;
  StreamConfig default_config_;
  std::vector<SupportedInputConfig> supported_;
  std::optional<std::string> name_error_, supported_error_, default_error_, build_error_, play_error_;
  std::optional<StreamConfig> built_config_;
  std::shared_ptr<StreamState> stream_;
};

class FakeAudioHost final : public AudioHost {
 public:
  // Adds a device; the first one added is the default unless set_default says otherwise.
  void add_device(std::shared_ptr<AudioInputDevice> device);
  // Index into the added devices, or none for a system without a default input.
  void set_default(std::optional<size_t> index);
  // Takes the device at `index` out of the list (the default index is left as it is).
  void remove_device(size_t index);
  void fail_listing(std::string error);

  Result<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override;
  std::shared_ptr<AudioInputDevice> default_input_device() override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<AudioInputDevice>> devices_;
  std::optional<size_t> default_index_ = 0;
  std::optional<std::string> listing_error_;
};

}  // namespace quillora::platform::fake
