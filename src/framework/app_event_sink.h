#pragma once

#include <memory>
#include <string_view>

#include "core/event_sink.h"

namespace quillora::framework {

class App;

// Sends events through the application object. Holds the application weakly: once it
// is gone, events are dropped.
class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(std::weak_ptr<App> app) : app_(std::move(app)) {}
  void emit(std::string_view name, const OrderedJson& payload) noexcept override;
  void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept override;

 private:
  std::weak_ptr<App> app_;
};

}  // namespace quillora::framework
