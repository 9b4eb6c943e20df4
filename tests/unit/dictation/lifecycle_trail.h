#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "test_support/event_recorder.h"

namespace quillora::dictation {

// "state:detail" of every transcription lifecycle event the recorder holds, in order.
inline std::vector<std::string> lifecycle_trail(const test_support::EventRecorder& events) {
  std::vector<std::string> out;
  for (const auto& payload : events.payloads("transcription-lifecycle"))
    out.push_back(fmt::format("{}:{}", payload["state"].get<std::string>(),
                              payload["detail"].is_null() ? "" : payload["detail"].get<std::string>()));
  return out;
}

}  // namespace quillora::dictation
