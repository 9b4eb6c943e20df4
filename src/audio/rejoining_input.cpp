#include "audio/rejoining_input.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/recorder_callbacks.h"
#include "core/log.h"

namespace quillora::audio {
namespace {

using Clock = std::chrono::steady_clock;

// What a rejoining stream and the callbacks it gives its underlying streams share. A
// layer destroys a stream's data callback once the stream has ended by itself: that
// release is how an end is seen, whatever the error that came before it said.
struct Link {
  std::mutex mutex;
  std::condition_variable wake;
  platform::InputDataCallback on_data;
  platform::StreamErrorCallback on_error;
  // The underlying stream whose audio and errors are passed on; those of any other are not.
  uint64_t generation = 0;
  bool ended = false;
  bool closing = false;
  // Since when no stream has run, while one is being brought back.
  std::optional<Clock::time_point> lost_at;

  void deliver(uint64_t from, const platform::InputBuffer& buffer) {
    std::lock_guard lock(mutex);
    if (from == generation && !ended && on_data) on_data(buffer);
  }

  void pass_error(uint64_t from, const platform::StreamError& error) {
    platform::StreamErrorCallback owner;
    {
      std::lock_guard lock(mutex);
      if (from != generation || closing) return;
      owner = on_error;
    }
    if (owner) owner(error);
  }

  void released(uint64_t from) {
    std::lock_guard lock(mutex);
    if (from != generation || closing) return;
    ended = true;
    if (!lost_at) lost_at = Clock::now();
    wake.notify_all();
  }
};

// Lives in a stream's data callback: gone when the layer lets the callback go.
struct ReleaseWatch {
  ReleaseWatch(std::shared_ptr<Link> l, uint64_t g) : link(std::move(l)), generation(g) {}
  ~ReleaseWatch() { link->released(generation); }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;
  std::shared_ptr<Link> link;
  uint64_t generation;
};

class RejoiningStream final : public platform::InputStream {
 public:
  RejoiningStream(std::shared_ptr<platform::AudioInputDevice> device, platform::StreamConfig config,
                  std::shared_ptr<Link> link, RejoinOptions options)
      : device_(std::move(device)), config_(config), link_(std::move(link)), options_(std::move(options)) {}

  ~RejoiningStream() override {
    {
      std::lock_guard lock(link_->mutex);
      link_->closing = true;
      link_->wake.notify_all();
    }
    if (rejoiner_.joinable()) rejoiner_.join();
    std::unique_ptr<platform::InputStream> inner;
    {
      std::lock_guard lock(inner_mutex_);
      inner = std::move(inner_);
    }
    inner.reset();  // its callbacks are released before the owner's
    platform::InputDataCallback data;
    platform::StreamErrorCallback error;
    {
      std::lock_guard lock(link_->mutex);
      data = std::move(link_->on_data);
      error = std::move(link_->on_error);
      link_->on_data = nullptr;
      link_->on_error = nullptr;
    }
  }

  // Builds the first underlying stream (generation 0).
  Status build_first() {
    auto built = build(*device_, 0);
    if (!built) return tl::unexpected(built.error());
    inner_ = std::move(*built);
    try {
      rejoiner_ = std::thread([this] { rejoin_loop(); });
    } catch (const std::system_error& error) {
      return fail(fmt::format("could not start the stream's rejoining thread: {}", error.what()));
    }
    return ok();
  }

  Status play() override {
    std::lock_guard lock(inner_mutex_);
    playing_ = true;
    if (!inner_) return ok();  // comes back playing
    return inner_->play();
  }

  void set_block_duration(std::chrono::milliseconds block) override {
    std::lock_guard lock(inner_mutex_);
    block_ = block;
    if (inner_) inner_->set_block_duration(block);
  }

 private:
  Result<std::unique_ptr<platform::InputStream>> build(platform::AudioInputDevice& device, uint64_t generation) {
    auto watch = std::make_shared<ReleaseWatch>(link_, generation);
    platform::InputDataCallback data = [link = link_, generation, watch](const platform::InputBuffer& buffer) {
      link->deliver(generation, buffer);
    };
    watch.reset();  // the callback holds the only one
    platform::StreamErrorCallback error = [link = link_, generation](const platform::StreamError& e) {
      link->pass_error(generation, e);
    };
    return device.build_input_stream(config_, std::move(data), std::move(error));
  }

  // Waits for the running stream to end, then brings one back every `every` until one
  // runs; again at its end, until this stream is destroyed.
  void rejoin_loop() {
    uint64_t generation = 0;
    for (;;) {
      {
        std::unique_lock lock(link_->mutex);
        link_->wake.wait(lock, [&] { return link_->ended || link_->closing; });
        if (link_->closing) return;
      }
      // The stream that ended is let go at once: a dead connection holds nothing worth keeping.
      std::unique_ptr<platform::InputStream> dead;
      {
        std::lock_guard lock(inner_mutex_);
        dead = std::move(inner_);
      }
      dead.reset();
      for (int attempt = 1;; ++attempt) {
        {
          std::unique_lock lock(link_->mutex);
          if (link_->wake.wait_for(lock, options_.every, [&] { return link_->closing; })) return;
        }
        auto device = options_.find_device ? options_.find_device() : device_;
        if (!device) continue;
        ++generation;
        {
          std::lock_guard lock(link_->mutex);
          link_->generation = generation;
          link_->ended = false;
        }
        auto built = build(*device, generation);
        if (!built) {
          if (attempt == 1) log::debug(kRecorderLogTarget, "The lost stream could not be built again yet: {}", built.error().message);
          continue;
        }
        std::unique_ptr<platform::InputStream> stream = std::move(*built);
        {
          std::lock_guard lock(inner_mutex_);
          if (block_) stream->set_block_duration(*block_);
          if (playing_) {
            if (auto played = stream->play(); !played) {
              if (attempt == 1) log::debug(kRecorderLogTarget, "The lost stream could not start again yet: {}", played.error().message);
              dead = std::move(stream);
            }
          }
          if (!dead) inner_ = std::move(stream);
        }
        if (dead) {
          dead.reset();
          continue;
        }
        // Told under the link's lock: an error of the new stream reaches the owner after it.
        std::lock_guard lock(link_->mutex);
        if (link_->closing) return;
        if (link_->ended) break;  // ended again already: waited for above
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *link_->lost_at);
        link_->lost_at.reset();
        if (options_.rejoined) options_.rejoined(gap, attempt);
        break;
      }
    }
  }

  std::shared_ptr<platform::AudioInputDevice> device_;
  platform::StreamConfig config_;
  std::shared_ptr<Link> link_;
  RejoinOptions options_;
  // The underlying stream (none while one is being brought back), whether the owner asked
  // it to play and the block duration it asked for last.
  std::mutex inner_mutex_;
  std::unique_ptr<platform::InputStream> inner_;
  bool playing_ = false;
  std::optional<std::chrono::milliseconds> block_;
  std::thread rejoiner_;
};

class RejoiningDevice final : public platform::AudioInputDevice {
 public:
  RejoiningDevice(std::shared_ptr<platform::AudioInputDevice> device, RejoinOptions options)
      : device_(std::move(device)), options_(std::move(options)) {}

  Result<std::string> name() const override { return device_->name(); }
  Result<std::vector<platform::SupportedInputConfig>> supported_input_configs() const override {
    return device_->supported_input_configs();
  }
  Result<platform::StreamConfig> default_input_config() const override { return device_->default_input_config(); }

  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig& config,
                                                                    platform::InputDataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override {
    auto link = std::make_shared<Link>();
    link->on_data = std::move(on_data);
    link->on_error = std::move(on_error);
    auto stream = std::make_unique<RejoiningStream>(device_, config, link, options_);
    if (auto built = stream->build_first(); !built) return tl::unexpected(built.error());
    return std::unique_ptr<platform::InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<platform::AudioInputDevice> device_;
  RejoinOptions options_;
};

}  // namespace

std::shared_ptr<platform::AudioInputDevice> rejoining_input_device(std::shared_ptr<platform::AudioInputDevice> device,
                                                                   RejoinOptions options) {
  return std::make_shared<RejoiningDevice>(std::move(device), std::move(options));
}

}  // namespace quillora::audio
