#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/rejoining_input.h"
#include "platform/fake/fake_audio_capture.h"

namespace quillora::audio {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeInputDevice;

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// What the owner of a stream sees: the samples, the errors, whether its data callback
// was let go, and each return.
struct Owner {
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<platform::StreamError::Kind> errors;
  std::vector<std::pair<std::chrono::milliseconds, int>> returns;
  std::shared_ptr<std::atomic<bool>> data_released = std::make_shared<std::atomic<bool>>(false);

  struct Watch {
    explicit Watch(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    ~Watch() { flag->store(true); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    std::shared_ptr<std::atomic<bool>> flag;
  };

  platform::InputDataCallback data() {
    auto watch = std::make_shared<Watch>(data_released);
    return [this, watch](const platform::InputBuffer& buffer) {
      const auto* values = reinterpret_cast<const float*>(buffer.data);
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), values, values + buffer.sample_count);
    };
  }
  platform::StreamErrorCallback error() {
    return [this](const platform::StreamError& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e.kind);
    };
  }
  RejoinOptions options(std::function<std::shared_ptr<platform::AudioInputDevice>()> find = {}) {
    RejoinOptions o;
    o.every = 10ms;
    o.find_device = std::move(find);
    o.rejoined = [this](std::chrono::milliseconds gap, int attempt) {
      std::lock_guard lock(mutex);
      returns.emplace_back(gap, attempt);
    };
    return o;
  }
  size_t sample_count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  size_t return_count() {
    std::lock_guard lock(mutex);
    return returns.size();
  }
};

std::shared_ptr<FakeInputDevice> make_mic() {
  return std::make_shared<FakeInputDevice>("Mic", platform::StreamConfig{1, 16000, platform::SampleFormat::F32});
}

// A stream whose device went away comes back on the device found again, as often as it
// goes, with the same owner's callbacks: the audio after each return reaches the owner,
// each loss is passed on, each return told with its gap; the owner's data callback is
// kept until the stream is destroyed.
TEST(RejoiningInput, ALostStreamComesBackAsOftenAsItIsLost) {
  struct Case {
    const char* what;
    int away_attempts;  // attempts that find no device before it is back
  } cases[] = {{"the device is back at once", 0}, {"the device is away for a while", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner;
    auto mic = make_mic();
    std::atomic<int> misses{0};
    auto device = rejoining_input_device(mic, owner.options([&]() -> std::shared_ptr<platform::AudioInputDevice> {
      if (misses.load() > 0) {
        misses.fetch_sub(1);
        return nullptr;
      }
      return mic;
    }));
    auto stream = device->build_input_stream({1, 16000, platform::SampleFormat::F32}, owner.data(), owner.error());
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(mic->deliver(std::vector<float>(160, 0.1f)));

    for (int loss = 1; loss <= 2; ++loss) {
      SCOPED_TRACE(loss);
      misses.store(c.away_attempts);
      const auto lost_at = std::chrono::steady_clock::now();
      mic->lose_device();
      EXPECT_FALSE(mic->deliver(std::vector<float>(160, 0.9f)));  // nobody hears the gap
      ASSERT_TRUE(eventually([&] { return mic->streaming(); }));
      const auto back_after = std::chrono::steady_clock::now() - lost_at;
      ASSERT_TRUE(eventually([&] { return owner.return_count() == static_cast<size_t>(loss); }));
      ASSERT_TRUE(mic->deliver(std::vector<float>(160, 0.1f * (loss + 1))));
      EXPECT_FALSE(owner.data_released->load());
      std::lock_guard lock(owner.mutex);
      EXPECT_EQ(owner.errors.size(), static_cast<size_t>(loss));
      EXPECT_EQ(owner.errors.back(), platform::StreamError::Kind::DeviceNotAvailable);
      EXPECT_EQ(owner.returns.back().second, c.away_attempts + 1);
      EXPECT_GE(owner.returns.back().first, 10ms * (c.away_attempts + 1));
      EXPECT_LE(owner.returns.back().first, back_after + 50ms);
    }
    {
      std::lock_guard lock(owner.mutex);
      ASSERT_EQ(owner.samples.size(), 480u);
      EXPECT_FLOAT_EQ(owner.samples[0], 0.1f);
      EXPECT_FLOAT_EQ(owner.samples[160], 0.2f);
      EXPECT_FLOAT_EQ(owner.samples[320], 0.3f);
    }
    stream->reset();
    EXPECT_TRUE(owner.data_released->load());
    EXPECT_FALSE(mic->streaming());
  }
}

// An error the stream lives through is passed on and brings nothing back; a stream
// destroyed while its device is away ends at once and lets the owner's callbacks go.
TEST(RejoiningInput, AnErrorWithoutAnEndIsPassedOnAndADestroyedStreamStopsTrying) {
  Owner owner;
  auto mic = make_mic();
  std::atomic<int> lookups{0};
  auto device = rejoining_input_device(mic, owner.options([&]() -> std::shared_ptr<platform::AudioInputDevice> {
    lookups.fetch_add(1);
    return nullptr;
  }));
  auto stream = device->build_input_stream({1, 16000, platform::SampleFormat::F32}, owner.data(), owner.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  mic->fail_stream("overrun");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lookups.load(), 0);
  EXPECT_TRUE(mic->deliver(std::vector<float>(160, 0.5f)));
  EXPECT_EQ(owner.sample_count(), 160u);

  mic->lose_device();
  ASSERT_TRUE(eventually([&] { return lookups.load() >= 3; }));
  const auto destroyed = std::chrono::steady_clock::now();
  stream->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 500ms);
  EXPECT_TRUE(owner.data_released->load());
  const int after = lookups.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lookups.load(), after);
  EXPECT_EQ(owner.return_count(), 0u);
  std::lock_guard lock(owner.mutex);
  EXPECT_EQ(owner.errors.size(), 2u);
}

// A device whose builds wait until let go, as on a sound server that hangs.
class HeldDevice final : public platform::AudioInputDevice {
 public:
  explicit HeldDevice(std::shared_ptr<FakeInputDevice> device) : device_(std::move(device)) {}
  Result<std::string> name() const override { return device_->name(); }
  Result<std::vector<platform::SupportedInputConfig>> supported_input_configs() const override {
    return device_->supported_input_configs();
  }
  Result<platform::StreamConfig> default_input_config() const override { return device_->default_input_config(); }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig& config,
                                                                    platform::InputDataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    return device_->build_input_stream(config, std::move(on_data), std::move(on_error));
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  bool wait_for_a_build() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ > 0; });
  }

 private:
  std::shared_ptr<FakeInputDevice> device_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// A stream destroyed while an attempt to bring it back hangs in the layer does not wait
// for it longer than a second: the owner's callbacks are let go at once, and what the
// attempt builds when it is let go is destroyed, never played, never heard.
TEST(RejoiningInput, ADestroyedStreamDoesNotWaitForAnAttemptThatHangs) {
  Owner owner;
  auto mic = make_mic();
  auto held = std::make_shared<HeldDevice>(mic);
  auto device = rejoining_input_device(held, owner.options());
  auto stream = device->build_input_stream({1, 16000, platform::SampleFormat::F32}, owner.data(), owner.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  held->hold(true);
  mic->lose_device();
  ASSERT_TRUE(held->wait_for_a_build());
  const auto destroyed = std::chrono::steady_clock::now();
  stream->reset();
  const auto took = std::chrono::steady_clock::now() - destroyed;
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(owner.data_released->load());
  held->hold(false);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(mic->streaming());
  EXPECT_FALSE(mic->deliver(std::vector<float>(160, 0.5f)));
  EXPECT_EQ(owner.return_count(), 0u);
}

// A device that cannot build its first stream fails the build, as the device itself does.
TEST(RejoiningInput, AFirstBuildThatFailsIsTheDevicesFailure) {
  Owner owner;
  auto mic = make_mic();
  mic->fail_build("busy");
  auto device = rejoining_input_device(mic, owner.options());
  auto stream = device->build_input_stream({1, 16000, platform::SampleFormat::F32}, owner.data(), owner.error());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "busy");
  EXPECT_EQ(device->name(), mic->name());
}

}  // namespace
}  // namespace quillora::audio
