#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "context/app_context.h"

namespace quillora::diagnostics {
struct SharedProfiler;
}

namespace quillora::llm {

// A finished dictation's transcript as the text stages and the language model take it:
// the dictation builds it once and hands it through its text port unchanged. `audio` is
// a view of the recording, read only while the stages run.
struct TranscriptionInput {
  std::string transcription;
  bool post_process = false;
  std::optional<uint8_t> selected_action_key;
  std::optional<context::AppTranscriptionContext> app_context;
  std::span<const float> audio;
  std::shared_ptr<diagnostics::SharedProfiler> profile;  // none: no steps recorded
  // The telemetry records' session id: the operation id of a single-shot dictation.
  uint64_t telemetry_session_id = 0;
  uint64_t operation_id = 0;
  // The selected language's name when the transcript drifted out of it: the standard
  // prompt tells the model that the user speaks it.
  std::optional<std::string> drift_language;
};

}  // namespace quillora::llm
