#include "framework/app_event_sink.h"

#include "framework/app.h"

namespace quillora::framework {

void AppEventSink::emit(std::string_view name, const OrderedJson& payload) noexcept {
  try {
    if (auto app = app_.lock()) app->emit(name, payload);
  } catch (...) {
    // A failed emission is dropped without a log line; the state behind it stands.
  }
}

void AppEventSink::emit_to(std::string_view label, std::string_view name, const OrderedJson& payload) noexcept {
  try {
    if (auto app = app_.lock()) app->emit_to(label, name, payload);
  } catch (...) {
  }
}

}  // namespace quillora::framework
