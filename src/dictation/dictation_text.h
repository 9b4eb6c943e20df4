#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "core/executor.h"
#include "dictation/dictation_ports.h"
#include "llm/llama_server.h"
#include "llm/transcription_post_processing.h"

namespace quillora::platform {
class CredentialStore;
}
namespace quillora::text {
class DictionaryManager;
}

// The text stages of a dictation over the real services: the session glossary, the
// local language-model server, the clean-up and rewrite of process_transcription_text,
// and agent mode's chat request.
namespace quillora::dictation {

class TranscriptionCoordinator;

struct TextStageParts {
  std::shared_ptr<settings::SettingsStore> settings;  // required
  std::shared_ptr<platform::CredentialStore> credentials;
  // "voice-to-code-onboarding", the cloud session's expiry and the local server's events.
  std::shared_ptr<EventSink> events;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // none: nothing is written
  std::shared_ptr<const text::DictionaryManager> dictionary;
  // The glossary's terms at each dictation; none: no glossary.
  std::function<std::vector<std::string>()> glossary_terms;
  // The local server's slot (none: it is never started nor stopped), its files, and where
  // its start runs (none: never started).
  std::shared_ptr<llm::LlamaServerSlot> llama_slot;
  llm::LlamaServerConfig llama;
  std::shared_ptr<Executor> async;
  // The overlay's "processing" state.
  std::function<void()> show_processing_overlay;
  // Moved to the processing state when a language-model step begins.
  std::weak_ptr<TranscriptionCoordinator> coordinator;
  llm::VoiceProfileUpdate update_voice_profile;
  // Judges the model's answer before it is pasted; none: every answer is.
  llm::AnswerJudge judge_answer;
};

std::shared_ptr<DictationText> make_dictation_text(TextStageParts parts);

}  // namespace quillora::dictation
