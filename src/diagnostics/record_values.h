#pragma once

#include <cstdint>
#include <optional>

#include "core/clock.h"
#include "core/json.h"

namespace quillora::diagnostics {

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
