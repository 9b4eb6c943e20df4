#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillora::audio {

// Unbounded multi-producer, single-consumer queue that knows when either side is gone:
// a send fails once the receiver is released, and the receiver hears "disconnected" once
// every sender is released and the queue is empty. Hand-written: the standard library
// has no channel, and the worker's loop depends on exactly these two signals.
template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
    bool nudged = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (the value is dropped) or the sender is empty.
    bool send(T value) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
      }
      state_->ready.notify_one();
      return true;
    }
    void reset() {
      release();
      state_.reset();
    }
    explicit operator bool() const { return state_ != nullptr; }

   private:
    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void release() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->ready.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  enum class Status { Received, Timeout, Disconnected };

  // Ends the receiver's current (or next) wait early, as a timeout: for a receiver that
  // waits long on this channel while something else wants its attention. Does nothing once
  // the receiver is gone.
  class Nudger {
   public:
    Nudger() = default;
    explicit Nudger(std::weak_ptr<State> state) : state_(std::move(state)) {}
    void nudge() const {
      auto state = state_.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        state->nudged = true;
      }
      state->ready.notify_one();
    }

   private:
    std::weak_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      state_ = std::move(other.state_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits without a limit for a value or for every sender to be gone.
    Status recv(T& out) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      return take(out);
    }
    // Also ends early, as a timeout, when nudged (since the last wait).
    Status recv_timeout(T& out, std::chrono::milliseconds timeout) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait_for(lock, timeout,
                             [&] { return !state_->queue.empty() || state_->senders == 0 || state_->nudged; });
      state_->nudged = false;
      return take(out);
    }
    // Waits without a limit for a value, for every sender to be gone or for a nudge (given
    // since the last wait), which it answers as a timeout.
    Status recv_or_nudge(T& out) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->nudged; });
      state_->nudged = false;
      return take(out);
    }
    Nudger nudger() const { return Nudger(state_); }
    Status try_recv(T& out) {
      std::lock_guard lock(state_->mutex);
      return take(out);
    }
    // Everything queued at this moment, oldest first; what is sent after it stays queued.
    std::deque<T> take_queued() {
      std::deque<T> queued;
      std::lock_guard lock(state_->mutex);
      queued.swap(state_->queue);
      return queued;
    }
    // Releases the receiving end: later sends fail and queued values are dropped.
    void close() {
      if (!state_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
      }
      state_.reset();
    }

   private:
    Status take(T& out) {
      if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return Status::Received;
      }
      return state_->senders == 0 ? Status::Disconnected : Status::Timeout;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace quillora::audio
