/*
 * Forwards one setup step to the pages as a progress event, or drops it without a sink.
 */
#include "llm/local_llm_events.h"

#include "core/json.h"
#include "core/page_events.h"

namespace quillora::llm {

void emit_setup_progress(EventSink* events, const std::string& step, int pct, const std::string& label) {
  if (!events) return;
  events->emit(page_events::kLlmSetupProgress, {step, pct, label});
}

}  // namespace quillora::llm
