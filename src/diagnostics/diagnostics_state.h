#pragma once

#include "core/clock.h"

namespace quillora::framework {
class App;
}

namespace quillora::diagnostics {

// The setup step's registration of the diagnostics state, in this order: an empty
// ParakeetDiagnosticsStore, a RuntimeObservability stamped now, and the
// TranscriptionTelemetry writer on transcription_telemetry.jsonl in the application
// data directory. Nothing here can fail the start-up; a state already registered stays.
void manage_diagnostics_state(framework::App& app, const Clock& clock = system_clock());

}  // namespace quillora::diagnostics
