/*
 * Appends each emitted event to one vector under a mutex and hands out copies, so a reader on
 * another thread never walks a vector that is growing. Both emit forms are noexcept and swallow
 * whatever a copy or an allocation throws, so such an event is dropped without a sign.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/event_sink.h"

namespace quillora::diagnostics {

// Keeps every event it is given, in order, for tests and in-process inspection.
class RecordingEventSink final : public EventSink {
 public:
  struct Recorded {
    std::string name;
    OrderedJson payload;
    std::optional<std::string> target = {};  // the window label of an emit_to
  };

  void emit(std::string_view name, const OrderedJson& payload) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      // `target` keeps its default of none, which tells this event from one sent through emit_to.
      events_.push_back({std::string(name), payload});
    } catch (...) {
    }
  }

  void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload, std::string(label)});
    } catch (...) {
    }
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

}  // namespace quillora::diagnostics
