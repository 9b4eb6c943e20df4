#pragma once

#include <string_view>
#include <type_traits>

#include "core/event.h"
#include "core/json.h"
#include "core/page_events.h"

namespace quillora {

// Where the application's events go: the pages of every window and in-process
// listeners in the program, a recorder in tests. Implementations never block the
// calling thread and never throw; a payload that cannot be delivered is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view name, const OrderedJson& payload) noexcept = 0;
  // To the pages of the window `label` only (in-process listeners hear it as well).
  virtual void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept {
    (void)label;
    emit(name, payload);
  }

  // A catalogued event (core/page_events.h) with its payload: the only way events are sent.
  template <typename P>
  void emit(const Event<P>& event, const std::type_identity_t<P>& payload) {
    emit(event.name, payload_json(payload));
  }
  template <typename P>
  void emit_to(std::string_view label, const Event<P>& event, const std::type_identity_t<P>& payload) {
    emit_to(label, event.name, payload_json(payload));
  }
};

}  // namespace quillora
