#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_list.h"

namespace quillora::platform {

// A process list set by the test; counts how often it was read.
class FakeProcessList final : public ProcessList {
 public:
  explicit FakeProcessList(std::vector<std::string> names = {}) : names_(std::move(names)) {}
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }
  std::vector<std::string> executable_names() const override {
    ++reads_;
    std::lock_guard lock(mutex_);
    return names_;
  }
  int reads() const { return reads_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  mutable std::atomic<int> reads_{0};
};

}  // namespace quillora::platform
