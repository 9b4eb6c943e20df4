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

// What a rejoining stream and its rejoining thread share: the thread may outlive the
// stream when a sound server that hangs holds it in an attempt.
class Rejoin {
 public:
  Rejoin(std::shared_ptr<platform::AudioInputDevice> device, platform::StreamConfig config, std::shared_ptr<Link> link,
         RejoinOptions options)
      : device_(std::move(device)), config_(config), link_(std::move(link)), options_(std::move(options)) {}

  // Builds the first underlying stream (generation 0).
  Status build_first() {
    auto built = build(*device_, 0);
    if (!built) return tl::unexpected(built.error());
    std::lock_guard lock(inner_mutex_);
    inner_ = std::move(*built);
    return ok();
  }

  Status play() {
    std::lock_guard lock(inner_mutex_);
    playing_ = true;
    if (!inner_) return ok();  // comes back playing
    return inner_->play();
  }

  void set_block_duration(std::chrono::milliseconds block) {
    std::lock_guard lock(inner_mutex_);
    block_ = block;
    if (inner_) inner_->set_block_duration(block);
  }

  // Asks the thread to end; whether it did within `limit`.
  bool close(std::chrono::milliseconds limit) {
    std::unique_lock lock(link_->mutex);
    link_->closing = true;
    link_->wake.notify_all();
    return link_->wake.wait_for(lock, limit, [&] { return finished_; });
  }

  // Lets the underlying stream go, then the owner's callbacks.
  void release() {
    std::unique_ptr<platform::InputStream> inner;
    {
      std::lock_guard lock(inner_mutex_);
      inner = std::move(inner_);
    }
    inner.reset();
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

  // The thread's body: waits for the running stream to end, then brings one back every
  // `every` until one runs; again at its end, until the stream is closed.
  void run() {
    loop();
    std::lock_guard lock(link_->mutex);
    finished_ = true;
    link_->wake.notify_all();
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

  bool closing() {
    std::lock_guard lock(link_->mutex);
    return link_->closing;
  }

  void loop() {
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
          if (attempt == 1)
            log::debug(kRecorderLogTarget, "The lost stream could not be built again yet: {}", built.error().message);
          continue;
        }
        std::unique_ptr<platform::InputStream> stream = std::move(*built);
        // Started outside the lock: a server that hangs holds this thread, not the owner.
        std::optional<std::chrono::milliseconds> block;
        bool play = false;
        {
          std::lock_guard lock(inner_mutex_);
          block = block_;
          play = playing_;
        }
        if (block) stream->set_block_duration(*block);
        Status started = play ? stream->play() : ok();
        if (started) {
          std::lock_guard lock(inner_mutex_);
          // Asked to play meanwhile (the first stream ended before it ever played).
          if (!play && playing_) started = stream->play();
          // A stream closed meanwhile keeps nothing that came too late.
          if (started && !closing()) inner_ = std::move(stream);
        }
        if (!started && attempt == 1)
          log::debug(kRecorderLogTarget, "The lost stream could not start again yet: {}", started.error().message);
        if (stream) {
          stream.reset();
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
  bool finished_ = false;  // under the link's mutex
};

// How long a closing stream waits for an attempt under way (a sound server that hangs
// can hold one); then the attempt ends on its own, and what it built is let go.
constexpr auto kCloseWait = std::chrono::seconds(1);

class RejoiningStream final : public platform::InputStream {
 public:
  explicit RejoiningStream(std::shared_ptr<Rejoin> rejoin) : rejoin_(std::move(rejoin)) {}

  ~RejoiningStream() override {
    if (rejoiner_.joinable()) {
      if (rejoin_->close(kCloseWait)) {
        rejoiner_.join();
      } else {
        log::warn(kRecorderLogTarget, "The microphone stream's return is held up by the sound server; left to end by itself");
        rejoiner_.detach();
      }
    } else {
      (void)rejoin_->close(std::chrono::milliseconds(0));
    }
    rejoin_->release();  // its callbacks are released before the owner's
  }

  Status start() {
    if (auto built = rejoin_->build_first(); !built) return built;
    try {
      rejoiner_ = std::thread([rejoin = rejoin_] { rejoin->run(); });
    } catch (const std::system_error& error) {
      return fail(fmt::format("could not start the stream's rejoining thread: {}", error.what()));
    }
    return ok();
  }

  Status play() override { return rejoin_->play(); }
  void set_block_duration(std::chrono::milliseconds block) override { rejoin_->set_block_duration(block); }

 private:
  std::shared_ptr<Rejoin> rejoin_;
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
    auto stream = std::make_unique<RejoiningStream>(std::make_shared<Rejoin>(device_, config, link, options_));
    if (auto started = stream->start(); !started) return tl::unexpected(started.error());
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
