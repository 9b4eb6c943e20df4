#pragma once

#include <memory>

#include "audio/recording_manager.h"
#include "dictation/shortcut_event_handler.h"
#include "framework/app.h"
#include "meetings/dictation_actions.h"
#include "settings/settings_store.h"

// What the subsystems below the shell see of the application: its page events and the
// state registered in it, looked up when they need it. Only the shell knows the
// application object; these fill the subsystems' own service records from it.
namespace quillora::shell {

// The recording manager's event sink and its three views (coordinator, transcription,
// observability).
void connect_recording_services(audio::RecordingManagerServices& services, framework::App& app);

// What the shortcut handler works with: every side looked up in the application's state
// at each call, the events to all windows, the push-to-talk switch read from `store`.
dictation::ShortcutHandlerContext shortcut_handler_context(const std::shared_ptr<framework::App>& app,
                                                           std::shared_ptr<settings::SettingsStore> store);

// What a dictation into the active meeting or note works with: the stores and the
// process list registered in the application, its page events.
meetings::DocumentDictation document_dictation(framework::App& app);

}  // namespace quillora::shell
