#pragma once

#include "audio/recording_manager.h"
#include "framework/app.h"

// What the subsystems below the shell see of the application: its page events and the
// state registered in it, looked up when they need it. Only the shell knows the
// application object; these fill the subsystems' own service records from it.
namespace quillora::shell {

// The recording manager's event sink and its three views (coordinator, transcription,
// observability).
void connect_recording_services(audio::RecordingManagerServices& services, framework::App& app);

}  // namespace quillora::shell
