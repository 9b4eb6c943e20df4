#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace quillora::test_support {

// Collects the log records written while it lives, from any thread: every record, or
// only those of one target (e.g. log::kAppTarget).
class LogCapture {
 public:
  LogCapture() { listen(); }
  explicit LogCapture(std::string_view target) : target_(std::string(target)) { listen(); }
  ~LogCapture() { log::remove_listener(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
  }
  // Each record as "LEVEL message".
  std::vector<std::string> leveled() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
  }
  // Whether a message holds `part`.
  bool contains(std::string_view part) const {
    for (const auto& r : records())
      if (r.message.find(part) != std::string::npos) return true;
    return false;
  }
  // Whether a message of `level` holds `part`.
  bool contains(log::Level level, std::string_view part) const {
    for (const auto& r : records())
      if (r.level == level && r.message.find(part) != std::string::npos) return true;
    return false;
  }
  // Whether a message is exactly `message`.
  bool has_line(std::string_view message) const {
    for (const auto& r : records())
      if (r.message == message) return true;
    return false;
  }

 private:
  void listen() {
    id_ = log::add_listener([this](const log::Record& r) {
      if (target_ && r.target != *target_) return;
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }

  std::optional<std::string> target_;
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
  log::ListenerId id_ = 0;
};

}  // namespace quillora::test_support
