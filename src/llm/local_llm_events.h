#pragma once

#include <string>

#include "diagnostics/event_sink.h"

namespace quillora::llm {

// "llm-setup-progress" {step, pct, label}; nothing without a sink.
void emit_setup_progress(diagnostics::EventSink* events, const std::string& step, int pct, const std::string& label);

}  // namespace quillora::llm
