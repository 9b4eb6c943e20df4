/*
 * Plays an audio input and its host from the test's own thread. build_input_stream makes one
 * StreamState held by both the returned stream and the device, so the device can push buffers and
 * errors into a stream it doesn't own, and either may be destroyed first. Device calls copy that
 * pointer under the device mutex and release it before locking the state, so no callback runs with
 * the device mutex held. Callbacks do run under the state's mutex, so they must not play, destroy
 * or query their stream.
 */
#include "platform/fake/fake_audio_capture.h"

#include <utility>

namespace quillora::platform::fake {

// What a built stream and its device share; the mutex makes calls one at a time, as a
// capture thread would.
struct FakeInputDevice::StreamState {
  std::mutex mutex;
  InputDataCallback on_data;
  StreamErrorCallback on_error;
  bool playing = false;
  // Set when the stream is destroyed or its device lost, and not cleared again.
  bool ended = false;
  std::optional<std::chrono::milliseconds> block;
};

class FakeInputDevice::Stream final : public InputStream {
 public:
  Stream(std::shared_ptr<StreamState> state, std::optional<std::string> play_error)
      : state_(std::move(state)), play_error_(std::move(play_error)) {}
  // Waits for a delivery in progress, then cuts the callbacks off from the device. They are moved
  // into locals declared outside the locked block, so whatever they own is destroyed after the
  // mutex is released.
  ~Stream() override {
    InputDataCallback data;
    StreamErrorCallback error;
    {
      std::lock_guard lock(state_->mutex);
      state_->playing = false;
      state_->ended = true;
      data = std::move(state_->on_data);
      error = std::move(state_->on_error);
      // A moved-from callback need not test as empty, and deliver_bytes and fail_stream rely on
      // that test.
      state_->on_data = nullptr;
      state_->on_error = nullptr;
    }
  }
  Status play() override {
    // This is the copy taken when the stream was built, so fail_play affects only streams built
    // after it.
    if (play_error_) return fail(*play_error_);
    std::lock_guard lock(state_->mutex);
    // Once ended, the stream still answers ok but stays stopped.
    if (!state_->ended) state_->playing = true;
    return ok();
  }
  void set_block_duration(std::chrono::milliseconds block) override {
    std::lock_guard lock(state_->mutex);
    state_->block = block;
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::optional<std::string> play_error_;
};

FakeInputDevice::FakeInputDevice(std::string name, StreamConfig default_config)
    : FakeInputDevice(std::move(name), default_config,
                      {SupportedInputConfig{default_config.channels, default_config.sample_rate,
                                            default_config.sample_rate, 0, 0, default_config.format}}) {}

FakeInputDevice::FakeInputDevice(std::string name, StreamConfig default_config,
                                 std::vector<SupportedInputConfig> supported)
    : name_(std::move(name)), default_config_(default_config), supported_(std::move(supported)) {}

FakeInputDevice::~FakeInputDevice() = default;

Result<std::string> FakeInputDevice::name() const {
  std::lock_guard lock(mutex_);
  if (name_error_) return fail(*name_error_);
  return name_;
}

Result<std::vector<SupportedInputConfig>> FakeInputDevice::supported_input_configs() const {
  std::lock_guard lock(mutex_);
  if (supported_error_) return fail(*supported_error_);
  return supported_;
}

Result<StreamConfig> FakeInputDevice::default_input_config() const {
  std::lock_guard lock(mutex_);
  if (default_error_) return fail(*default_error_);
  return default_config_;
}

// The configuration is recorded without being checked against the supported ones. A scripted
// failure leaves the previous stream and configuration in place. A second build redirects the
// device to the new stream; the earlier one keeps its own state but no longer receives anything.
Result<std::unique_ptr<InputStream>> FakeInputDevice::build_input_stream(const StreamConfig& config,
                                                                         InputDataCallback on_data,
                                                                         StreamErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  if (build_error_) return fail(*build_error_);
  auto state = std::make_shared<StreamState>();
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  stream_ = state;
  built_config_ = config;
  return std::unique_ptr<InputStream>(std::make_unique<Stream>(std::move(state), play_error_));
}

void FakeInputDevice::fail_name(std::string error) {
  std::lock_guard lock(mutex_);
  name_error_ = std::move(error);
}
void FakeInputDevice::fail_supported_configs(std::string error) {
  std::lock_guard lock(mutex_);
  supported_error_ = std::move(error);
}
void FakeInputDevice::fail_default_config(std::string error) {
  std::lock_guard lock(mutex_);
  default_error_ = std::move(error);
}
void FakeInputDevice::fail_build(std::string error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}
void FakeInputDevice::fail_play(std::string error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}

std::optional<StreamConfig> FakeInputDevice::built_config() const {
  std::lock_guard lock(mutex_);
  return built_config_;
}

bool FakeInputDevice::streaming() const {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = stream_;
  }
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->playing;
}

// The device keeps the state alive, so the answer remains after the stream itself is destroyed.
std::optional<std::chrono::milliseconds> FakeInputDevice::block_duration() const {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = stream_;
  }
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->block;
}

// The count is passed on as given: deliver() with four 16-bit samples sends 8 bytes and a count of
// 4. The data callback has returned by the time this does.
bool FakeInputDevice::deliver_bytes(std::span<const std::byte> bytes, size_t sample_count) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = stream_;
  }
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  if (!state->playing || !state->on_data) return false;
  state->on_data(InputBuffer{bytes.data(), sample_count});
  return true;
}

// Needs no playing stream: one built but not yet played gets the error too, and so does one whose
// device was lost, as lose_device keeps the error callback.
void FakeInputDevice::fail_stream(std::string description) {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = stream_;
  }
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (state->on_error) state->on_error(StreamError{StreamError::Kind::BackendSpecific, std::move(description)});
}

void FakeInputDevice::lose_device() {
  std::shared_ptr<StreamState> state;
  {
    std::lock_guard lock(mutex_);
    state = stream_;
  }
  if (!state) return;
  // Declared outside the lock, so that the callback's destruction runs with the state's mutex
  // free.
  InputDataCallback released;
  {
    std::lock_guard lock(state->mutex);
    if (state->on_error) state->on_error(StreamError{StreamError::Kind::DeviceNotAvailable, {}});
    state->playing = false;
    state->ended = true;
    released = std::move(state->on_data);
    state->on_data = nullptr;
  }
  // `released` goes out of scope here: the stream's data callback and what it owns are gone.
}

void FakeAudioHost::add_device(std::shared_ptr<AudioInputDevice> device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeAudioHost::set_default(std::optional<size_t> index) {
  std::lock_guard lock(mutex_);
  default_index_ = index;
}

// An index past the end is ignored. Later devices move down one, so with A, B, C and default 1,
// removing index 0 makes C the default instead of B.
void FakeAudioHost::remove_device(size_t index) {
  std::lock_guard lock(mutex_);
  if (index < devices_.size()) devices_.erase(devices_.begin() + static_cast<long>(index));
}

void FakeAudioHost::fail_listing(std::string error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

Result<std::vector<std::shared_ptr<AudioInputDevice>>> FakeAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return fail(*listing_error_);
  return devices_;
}

// Gives null when the default index points past the list, as it does before a device is added. A
// scripted listing failure has no effect here.
std::shared_ptr<AudioInputDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_index_ || *default_index_ >= devices_.size()) return nullptr;
  return devices_[*default_index_];
}

}  // namespace quillora::platform::fake
