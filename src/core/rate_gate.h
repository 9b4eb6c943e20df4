#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace quillora {

// Lets a repeated action through at most once per interval (a log record, a window
// raised for each of a flood of requests). Not locked: one thread uses one gate.
class RateGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateGate(Clock::duration interval) : interval_(interval) {}

  // When this one passes: how many were held back since the last that passed.
  // None: held back.
  std::optional<size_t> pass(Clock::time_point now = Clock::now()) {
    if (passed_ && now - last_ < interval_) {
      ++held_;
      return std::nullopt;
    }
    passed_ = true;
    last_ = now;
    size_t held = held_;
    held_ = 0;
    return held;
  }

 private:
  Clock::duration interval_;
  Clock::time_point last_{};
  bool passed_ = false;
  size_t held_ = 0;
};

}  // namespace quillora
