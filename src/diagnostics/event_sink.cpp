#include "diagnostics/event_sink.h"

#include "framework/app.h"

namespace quillora::diagnostics {

void AppEventSink::emit(std::string_view name, const OrderedJson& payload) noexcept {
  try {
    if (auto app = app_.lock()) app->emit(name, payload);
  } catch (...) {
    // A failed emission is dropped without a log line; the state behind it stands.
  }
}

}  // namespace quillora::diagnostics
