#pragma once

#include <string_view>
#include <type_traits>

#include "core/event.h"
#include "core/json_fwd.h"
#include "core/page_events.h"

namespace quillora {

// Where the application's events go: the pages of every window and in-process
// listeners in the program, a recorder in tests. Implementations never block the
// calling thread and never throw; a payload that cannot be delivered is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // A catalogued event (core/page_events.h) with its payload: the only way events are sent.
  // To every window.
  template <typename P>
  void emit(const Event<P>& event, const std::type_identity_t<P>& payload) {
    send(event.name, event.writer, &payload);
  }
  // To the pages of the window `label` only (in-process listeners hear it as well).
  template <typename P>
  void emit_to(std::string_view label, const Event<P>& event, const std::type_identity_t<P>& payload) {
    send_to(label, event.name, event.writer, &payload);
  }

 protected:
  // What an implementation delivers: the event's name and its payload's page form.
  virtual void emit(std::string_view name, const OrderedJson& payload) noexcept = 0;
  virtual void emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept {
    (void)label;
    emit(name, payload);
  }

 private:
  // The payload written by `writer` and handed on (page_events.cpp).
  void send(std::string_view name, PayloadWriter writer, const void* payload);
  void send_to(std::string_view label, std::string_view name, PayloadWriter writer, const void* payload);
};

}  // namespace quillora
