#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/event_sink.h"
#include "framework/app.h"
#include "models/model_events.h"

namespace quillora::test_support {

namespace detail {
// Model management's sink under a name of its own, so that a recorder's own emit is the
// only one a caller sees.
class ModelEventsTo : public models::ModelEventSink {
 public:
  void emit(std::string_view name, OrderedJson payload) final { model_event(name, payload); }

 protected:
  virtual void model_event(std::string_view name, const OrderedJson& payload) = 0;
};
}  // namespace detail

// Keeps every event it is given, in order and from any thread: the observability events
// (diagnostics::EventSink), model management's (models::ModelEventSink) and those the
// application object sends to the pages (framework::PageEventSink).
class EventRecorder final : public diagnostics::EventSink,
                            public detail::ModelEventsTo,
                            public framework::PageEventSink {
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
  void model_event(std::string_view name, const OrderedJson& payload) override { record(name, payload, {}); }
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

}  // namespace quillora::test_support
