#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quillora::test_support {

// Counts what another thread reports and lets the test wait for a number of them.
class Counter {
 public:
  void bump(size_t by = 1) {
    {
      std::lock_guard lock(mutex_);
      count_ += by;
    }
    changed_.notify_all();
  }
  // Whether the count reached `at_least` within ten seconds.
  bool wait_for(size_t at_least) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= at_least; });
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
};

}  // namespace quillora::test_support
