#pragma once

#include <functional>
#include <memory>

#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_ports.h"
#include "insertion/insertion_services.h"
#include "meetings/dictation_actions.h"

namespace quillora::audio {
class AudioRecordingManager;
}
namespace quillora::transcription {
class TranscriptionManager;
}
namespace quillora::insertion {
class AppContextState;
class RecordingOverlay;
}
namespace quillora::history {
class HistoryManager;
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
std::shared_ptr<DictationHistory> make_dictation_history(std::shared_ptr<history::HistoryManager> manager);
// The paste (dispatch_text_insertion) over the services `insertion` gives at each paste,
// and the note and meeting appends into what `documents` gives at each append; where they
// give none (the application is closing), nothing happens.
std::shared_ptr<DictationOutput> make_dictation_output(std::function<std::optional<insertion::InsertionServices>()> insertion,
                                                       std::function<std::optional<meetings::DocumentDictation>()> documents);

// The shortcut handler's pause: the manager's recording binding and pause switch.
std::shared_ptr<RecordingControl> make_recording_control(std::shared_ptr<audio::AudioRecordingManager> manager);
// "recording-paused" through the overlay `overlay` gives at each call (none: nothing).
std::shared_ptr<OverlayNotifier> make_overlay_notifier(
    std::function<std::shared_ptr<insertion::RecordingOverlay>()> overlay);

}  // namespace quillora::dictation
