#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillora::dictation {

class TranscriptionCoordinator;
class DictationControl;

// The pages' press of a binding: an Input through the coordinator channel, like a key.
// A missing coordinator is logged and answered with success.
Status trigger_transcription_binding(const std::shared_ptr<TranscriptionCoordinator>& coordinator,
                                     std::string_view binding_id);

// Starts or stops the binding directly on the caller's thread: "starting", "stopping",
// or "Pipeline busy in state {}".
Result<std::string> toggle_transcription_binding(const std::shared_ptr<TranscriptionCoordinator>& coordinator,
                                                 const std::shared_ptr<DictationControl>& control,
                                                 std::string_view binding_id);

}  // namespace quillora::dictation
