#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"

namespace quillora::framework {
class App;
}

namespace quillora::diagnostics {

// Where the observability events go: the pages of every window and in-process
// listeners. Implementations never block the calling thread and never throw; a payload
// that cannot be delivered is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const OrderedJson& payload) noexcept = 0;
  // To the pages of the window `label` only (in-process listeners hear it as well).
  virtual void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept {
    (void)label;
    emit(name, payload);
  }
};

// Sends events through the application object to all windows. Holds the application
// weakly: once it is gone, events are dropped.
class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(const std::shared_ptr<framework::App>& app) : app_(app) {}
  void emit(std::string_view name, const OrderedJson& payload) noexcept override;
  void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept override;

 private:
  std::weak_ptr<framework::App> app_;
};

// Wall-clock milliseconds since the Unix epoch as the records keep them: a clock that
// reads earlier than the epoch gives 0.
inline uint64_t unix_ms(const Clock& clock) {
  const int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Optional values in the records' JSON forms: null when absent, never left out.
template <typename T>
OrderedJson json_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return OrderedJson(*value);
}

}  // namespace quillora::diagnostics
