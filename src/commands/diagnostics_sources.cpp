/*
 * Fills the record a diagnostics capture reads by asking the application for one object per type.
 * The answers are stored untested, so a type that is not registered is left for the reader to
 * handle.
 */
#include "commands/diagnostics_sources.h"

namespace quillora::commands {

diagnostics::DiagnosticsSources diagnostics_sources(const framework::App& app) {
  using namespace diagnostics;
  DiagnosticsSources s;
  s.observability = app.state<RuntimeObservability>();
  s.parakeet_store = app.state<ParakeetDiagnosticsStore>();
  s.coordinator = app.state<CoordinatorView>();
  s.settings = app.state<SettingsView>();
  s.transcription = app.state<TranscriptionView>();
  s.recording = app.state<RecordingView>();
  s.app_context = app.state<AppContextView>();
  s.voice_profile = app.state<VoiceProfileView>();
  s.app_info = app.state<AppInfoView>();
  return s;
}

}  // namespace quillora::commands
