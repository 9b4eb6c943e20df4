#pragma once

#include <functional>
#include <memory>

#include "dictation/dictation_pipeline.h"

namespace quillora::audio {
class AudioRecordingManager;
}
namespace quillora::transcription {
class TranscriptionManager;
}
namespace quillora::insertion {
class AppContextState;
}

// The pipeline's ports over the real managers, for the start-up wiring.
namespace quillora::dictation {

std::shared_ptr<DictationRecorder> make_dictation_recorder(std::shared_ptr<audio::AudioRecordingManager> manager);
std::shared_ptr<DictationEngine> make_dictation_engine(std::shared_ptr<transcription::TranscriptionManager> manager);
// `detect` reads the foreground application (detect_app_context over the platform's
// foreground window).
std::shared_ptr<DictationContexts> make_dictation_contexts(
    std::shared_ptr<insertion::AppContextState> state,
    std::function<std::optional<context::AppTranscriptionContext>()> detect);

}  // namespace quillora::dictation
