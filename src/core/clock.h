#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillora {

// Time as the program reads it. Code that decides on time takes a Clock so that tests
// can move it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  // Monotonic time for durations and deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
};

// The process's real clock.
Clock& system_clock();

// A clock that moves only when told.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 1'700'000'000'000) : unix_ms_(start_ms) {}
  int64_t now_ms() const override { return unix_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
  }
  void advance(std::chrono::milliseconds by) {
    unix_ms_ += by.count();
    steady_ms_ += by.count();
  }
  void set_unix_ms(int64_t ms) { unix_ms_ = ms; }

 private:
  std::atomic<int64_t> unix_ms_;
  std::atomic<int64_t> steady_ms_{0};
};

// Whole milliseconds elapsed since `start` on the monotonic clock.
inline int64_t elapsed_ms(std::chrono::steady_clock::time_point start, const Clock& clock = system_clock()) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
}

}  // namespace quillora
