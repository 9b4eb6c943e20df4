#pragma once

#include <string>

// Agent mode: the spoken question goes to the configured language model and the answer
// panel shows it.
namespace quillora::dictation {

struct DictationServices;

// Emits the pending question, then the answer or the error, and shows the panel; an
// empty question does nothing.
void run_agent_mode(const DictationServices& services, const std::string& question);

}  // namespace quillora::dictation
