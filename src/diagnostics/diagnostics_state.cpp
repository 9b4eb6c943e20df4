/*
 * Builds the diagnostics states from one clock and hands them to the application one after
 * another; unix_ms turns a clock reading before the epoch into a stamp of 0.
 */
#include "diagnostics/diagnostics_state.h"

#include "core/paths.h"
#include "diagnostics/event_sink.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/telemetry.h"
#include "framework/app.h"

namespace quillora::diagnostics {

void manage_diagnostics_state(framework::App& app, const Clock& clock) {
  app.manage(std::make_shared<ParakeetDiagnosticsStore>(clock));
  app.manage(std::make_shared<RuntimeObservability>(unix_ms(clock)));
  app.manage(TranscriptionTelemetry::open(paths::app_data_dir(), {.clock = &clock}));
}

}  // namespace quillora::diagnostics
