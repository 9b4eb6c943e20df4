/*
 * Keeps the login entry as one flag under a mutex, with a scripted failure checked first in each
 * operation, so a failing call leaves the flag unchanged.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace quillora::platform {

// An in-memory login entry; fails every call with `failure` when one is set.
class FakeAutostart final : public Autostart {
 public:
  Status enable() override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    enabled_ = true;
    return ok();
  }
  Status disable() override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    // Disabling twice is an error: the second call finds no entry and reports
    // kAutostartEntryAbsent, so callers can tell it from a scripted failure.
    if (!enabled_) return tl::unexpected(Error(std::string(kAutostartEntryAbsent), "No such file or directory"));
    enabled_ = false;
    return ok();
  }
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return enabled_;
  }
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
};

}  // namespace quillora::platform
