#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"
#include "framework/app.h"

namespace quillora::test_support {

// Keeps every event it is given, in order and from any thread: those a subsystem sends
// (EventSink) and those the application object sends to the pages
// (framework::PageEventSink).
class EventRecorder final : public EventSink, public framework::PageEventSink {
 public:
  struct Recorded {
    std::string name;
    OrderedJson payload;
    std::optional<std::string> target = {};  // the window label of an emit_to or a page delivery
  };

  void emit(std::string_view name, const OrderedJson& payload) noexcept override { record(name, payload, {}); }
  void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept override {
    record(name, payload, std::string(label));
  }
  void deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson& payload) override {
    record(event, payload, label);
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  // The events of one name.
  std::vector<Recorded> named(std::string_view name) const {
    std::vector<Recorded> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The payloads of one event name.
  std::vector<OrderedJson> payloads(std::string_view name) const {
    std::vector<OrderedJson> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void record(std::string_view name, const OrderedJson& payload, std::optional<std::string> target) noexcept {
    try {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload, std::move(target)});
    } catch (...) {
    }
  }

  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

// Hands each event to a function on the emitting thread, for a test that keeps the
// events in one log with the other calls it watches. The window label is not kept.
class EventForwarder final : public EventSink {
 public:
  using To = std::function<void(std::string_view name, const OrderedJson& payload)>;
  explicit EventForwarder(To to) : to_(std::move(to)) {}
  void emit(std::string_view name, const OrderedJson& payload) noexcept override { to_(name, payload); }

 private:
  To to_;
};

inline std::shared_ptr<EventSink> forward_events(EventForwarder::To to) {
  return std::make_shared<EventForwarder>(std::move(to));
}

}  // namespace quillora::test_support
