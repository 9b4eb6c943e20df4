#pragma once

#include <functional>
#include <memory>

#include "audio/recording_manager.h"
#include "core/clock.h"
#include "diagnostics/runtime_observability.h"
#include "dictation/shortcut_event_handler.h"
#include "framework/app.h"
#include "insertion/insertion_services.h"
#include "meetings/dictation_actions.h"
#include "settings/settings_store.h"
#include "shortcuts/shortcut_service.h"

// What the subsystems below the shell see of the application: its page events and the
// state registered in it, looked up when they need it. Only the shell knows the
// application object; these fill the subsystems' own service records from it.
namespace quillora::shell {

// The setup step's registration of the diagnostics state, in this order: an empty
// ParakeetDiagnosticsStore, a RuntimeObservability stamped now, and the
// TranscriptionTelemetry writer on transcription_telemetry.jsonl in the application
// data directory. Nothing here can fail the start-up; a state already registered stays.
void manage_diagnostics_state(framework::App& app, const Clock& clock = system_clock());

// The reporters' context: the application's registered state and the system clock;
// events go to all windows.
diagnostics::ObservabilityContext observability_from_app(const std::shared_ptr<framework::App>& app);

// Text insertion's services: the application's registered state (a clipboard restore
// state and a scheduler on threads are registered when none is), real threads and sleeps.
insertion::InsertionServices insertion_services_from_app(const std::shared_ptr<framework::App>& app);

// The shortcut service's wiring: settings store, the "global-shortcut" facility, the
// XInput2 listener, the given executor for detached tasks, runtime errors and capture
// events through the application.
shortcuts::ShortcutServiceDeps shortcut_service_deps(const std::shared_ptr<framework::App>& app,
                                                     std::shared_ptr<settings::SettingsStore> settings,
                                                     shortcuts::ShortcutEventHandler handler,
                                                     std::function<void(std::function<void()>)> spawn);
std::shared_ptr<shortcuts::ShortcutService> shortcut_service_for_app(
    const std::shared_ptr<framework::App>& app, std::shared_ptr<settings::SettingsStore> settings,
    shortcuts::ShortcutEventHandler handler, std::function<void(std::function<void()>)> spawn);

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
