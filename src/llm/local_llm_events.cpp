#include "llm/local_llm_events.h"

#include "core/json.h"

namespace quillora::llm {

void emit_setup_progress(EventSink* events, const std::string& step, int pct, const std::string& label) {
  if (!events) return;
  OrderedJson payload;
  payload["step"] = step;
  payload["pct"] = pct;
  payload["label"] = label;
  events->emit("llm-setup-progress", payload);
}

}  // namespace quillora::llm
