/*
 * Logs open requests instead of starting anything. Each open call validates its target first and
 * then hands it to record, which under the mutex either returns the set failure or appends to the
 * log. The log therefore holds only requests that passed both steps, in order.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace quillora::platform {

// Records what it was asked to open; fails with `failure` when one is set. Targets are
// validated as the real opener does.
class FakeOpener final : public Opener {
 public:
  struct Call {
    std::string kind;  // "url", "path" or "reveal"
    std::string target;
    bool operator==(const Call&) const = default;
  };

  Status open_url(std::string_view url) override {
    // An invalid target returns the validator's own error, even while a failure is set.
    if (auto valid = validate_url_for_opening(url); !valid) return valid;
    return record("url", std::string(url));
  }
  Status open_path(const std::filesystem::path& path) override {
    if (auto valid = validate_path_for_opening(path); !valid) return valid;
    return record("path", path.string());
  }
  Status reveal_item(const std::filesystem::path& path) override {
    if (auto valid = validate_path_for_opening(path); !valid) return valid;
    return record("reveal", path.string());
  }

  // The failure stays in force for later calls until it is replaced; nullopt lets them succeed
  // again.
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Status record(std::string kind, std::string target) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    calls_.push_back({std::move(kind), std::move(target)});
    return ok();
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<std::string> failure_;
};

}  // namespace quillora::platform
