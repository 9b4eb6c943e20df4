#pragma once

#include <string>

#include "core/event_sink.h"

namespace quillora::llm {

// "llm-setup-progress" {step, pct, label}; nothing without a sink.
void emit_setup_progress(EventSink* events, const std::string& step, int pct, const std::string& label);

}  // namespace quillora::llm
