#include "shell/app_adapters.h"

namespace quillora::shell {

void connect_recording_services(audio::RecordingManagerServices& services, framework::App& app) {
  services.events = std::make_shared<diagnostics::AppEventSink>(app.shared_from_this());
  services.coordinator = app.state_lookup<diagnostics::CoordinatorView>();
  services.transcription = app.state_lookup<diagnostics::TranscriptionView>();
  services.observability = app.state_lookup<diagnostics::RuntimeObservability>();
}

}  // namespace quillora::shell
