#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dictation/cloud_transcription.h"

namespace quillora {
class EventSink;
}
namespace quillora::settings {
class SettingsStore;
}

// Agent mode: the spoken question goes to the configured language model and the answer
// panel shows it.
namespace quillora::dictation {

class DictationText;

// What agent mode reaches, and nothing more.
struct AgentModePort {
  std::shared_ptr<settings::SettingsStore> settings;  // required
  std::shared_ptr<EventSink> events;                   // "agent-response"; null: nothing emitted
  std::function<void()> show_panel;                    // the answer panel; empty: not shown
  TokenReader auth_token;                              // the built-in provider's key
  // Sends the chat request; null: it is sent directly.
  std::shared_ptr<DictationText> text;
};

// Emits the pending question, then the answer or the error, and shows the panel; an
// empty question does nothing.
void run_agent_mode(const AgentModePort& port, const std::string& question);

}  // namespace quillora::dictation
