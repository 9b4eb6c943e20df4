#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"

namespace quillora::test_support {

// Collects the log records written while it lives, from any thread: every record, or
// only those of the given targets (e.g. log::kAppTarget). It is the one way a test hears
// the log: the listener holds its own share of what it collects, so a record written on
// another thread while the capture goes away (a failed ASSERT leaving the test early, say)
// never reaches a finished stack frame.
class LogCapture {
 public:
  // Called with each record kept, on the thread that wrote it, once the record is stored:
  // for a test that acts at the moment a line is written.
  using OnRecord = std::function<void(const log::Record&)>;

  LogCapture() { listen(); }
  explicit LogCapture(std::string_view target) : LogCapture(std::vector<std::string>{std::string(target)}) {}
  explicit LogCapture(std::vector<std::string> targets) {
    state_->targets = std::move(targets);
    listen();
  }
  explicit LogCapture(OnRecord on_record) {
    state_->on_record = std::move(on_record);
    listen();
  }
  ~LogCapture() { log::remove_listener(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Record> records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
  }
  // The messages of `level` only.
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  // Each record as "LEVEL message".
  std::vector<std::string> leveled() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
  }
  // How many messages hold `part`.
  size_t count(std::string_view part) const {
    size_t n = 0;
    for (const auto& r : records()) n += r.message.find(part) != std::string::npos;
    return n;
  }
  // How many messages of `level` hold `part`.
  size_t count(log::Level level, std::string_view part) const {
    size_t n = 0;
    for (const auto& r : records()) n += r.level == level && r.message.find(part) != std::string::npos;
    return n;
  }
  // Whether a message holds `part`.
  bool contains(std::string_view part) const { return count(part) > 0; }
  // Whether a message of `level` holds `part`.
  bool contains(log::Level level, std::string_view part) const { return count(level, part) > 0; }
  // Whether a message is exactly `message`.
  bool has_line(std::string_view message) const {
    for (const auto& r : records())
      if (r.message == message) return true;
    return false;
  }
  // Whether a message of `level` is exactly `message`.
  bool has_line(log::Level level, std::string_view message) const {
    for (const auto& r : records())
      if (r.level == level && r.message == message) return true;
    return false;
  }
  // Whether a message of `level` begins with `prefix`.
  bool has_prefix(log::Level level, std::string_view prefix) const {
    for (const auto& r : records())
      if (r.level == level && r.message.starts_with(prefix)) return true;
    return false;
  }
  // Forgets what was collected so far.
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
  }

 private:
  struct State {
    std::vector<std::string> targets;  // empty: every target
    OnRecord on_record;
    std::mutex mutex;
    std::vector<log::Record> records;
  };

  void listen() {
    id_ = log::add_listener([state = state_](const log::Record& r) {
      const auto& targets = state->targets;
      if (!targets.empty() && std::find(targets.begin(), targets.end(), r.target) == targets.end()) return;
      {
        std::lock_guard lock(state->mutex);
        state->records.push_back(r);
      }
      if (state->on_record) state->on_record(r);
    });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  log::ListenerId id_ = 0;
};

}  // namespace quillora::test_support
