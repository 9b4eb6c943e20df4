/*
 * Fills the service records of the diagnostics, insertion, shortcut, recording, dictation and
 * meeting subsystems from the application object. Some members are fetched at once with state,
 * while others receive a state_lookup to consult later. Callbacks that need the application
 * capture it weakly and lock it on each call, so a stored service record does not keep the
 * application alive through them. Each callback therefore has its own answer for an application
 * that has ended. Most functions only read registered state, but insertion_services_from_app also
 * registers two states when they are absent.
 */
#include "shell/app_adapters.h"

#include <thread>

#include "core/paths.h"
#include "diagnostics/record_values.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "framework/app_event_sink.h"
#include "framework/main_thread.h"
#include "insertion/app_context_state.h"
#include "insertion/recording_overlay.h"
#include "meetings/stores.h"
#include "platform/early_presses.h"
#include "platform/process_list.h"
#include "settings/defaults.h"
#include "shell/learning_startup.h"

namespace quillora::shell {

void manage_diagnostics_state(framework::App& app, const Clock& clock) {
  app.manage(std::make_shared<diagnostics::ParakeetDiagnosticsStore>(clock));
  app.manage(std::make_shared<diagnostics::RuntimeObservability>(diagnostics::unix_ms(clock)));
  // The clock is passed by address here, so the caller's clock has to outlive whatever keeps using
  // these options; the default argument is the system clock.
  app.manage(diagnostics::TranscriptionTelemetry::open(paths::app_data_dir(), {.clock = &clock}));
}

diagnostics::ObservabilityContext observability_from_app(const std::shared_ptr<framework::App>& app) {
  diagnostics::ObservabilityContext ctx;
  // A null application is accepted: the context still gets an event sink, and the observability
  // and coordinator members keep their defaults.
  ctx.events = std::make_shared<framework::AppEventSink>(app);
  if (app) {
    ctx.observability = app->state<diagnostics::RuntimeObservability>();
    ctx.coordinator = app->state<diagnostics::CoordinatorView>();
  }
  return ctx;
}

insertion::InsertionServices insertion_services_from_app(const std::shared_ptr<framework::App>& app) {
  using namespace insertion;
  // These states are fetched once, now. A state registered after this call does not appear in a
  // record already built, and one that is missing leaves its member null.
  InsertionServices s;
  s.settings = app->state<settings::SettingsStore>();
  s.input = app->state<InputSimulationState>();
  s.contexts = app->state<AppContextState>();
  s.clipboard = app->state<framework::Clipboard>();
  s.caret = app->state<platform::CaretTextReader>();
  s.foreground = app->state<platform::ForegroundWindow>();
  s.windows = app->state<framework::Windows>();
  s.overlay = app->state<RecordingOverlay>();
  s.coordinator = app->state<TranscriptionCoordinatorPort>();
  s.tray = app->state<TrayIconPort>();
  // The application's own, registered on first use: a restore's later steps hold it
  // weakly, so one made for these services alone would be gone with them, and the
  // restore would stop waiting for the target's read after its first delay.
  s.scheduler = app->state<DelayScheduler>();
  if (!s.scheduler) {
    app->manage<DelayScheduler>(std::make_shared<ThreadDelayScheduler>());
    // Read back from the application rather than kept from the line above: a state already
    // registered stays, so this picks up the registered scheduler even if another caller got there
    // first.
    s.scheduler = app->state<DelayScheduler>();
  }
  s.restores = app->state<ClipboardRestoreState>();
  // Shared through the application for the same reason of identity: insertions that build separate
  // service records still see one clipboard restore state.
  if (!s.restores) {
    app->manage(std::make_shared<ClipboardRestoreState>());
    s.restores = app->state<ClipboardRestoreState>();
  }
  s.observability = observability_from_app(app);
  // The callback below is stored in the returned record, so a strong pointer here would let that
  // record prolong the application's life.
  std::weak_ptr<framework::App> weak = app;
  s.run_on_main = [weak](std::function<void()> fn) {
    auto owner = weak.lock();
    // False means the function was not handed over, which includes the case of an application that
    // has ended; the function is then dropped without running.
    return owner && owner->run_on_main(std::move(fn));
  };
  s.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return s;
}

shortcuts::ShortcutServiceDeps shortcut_service_deps(const std::shared_ptr<framework::App>& app,
                                                     std::shared_ptr<settings::SettingsStore> store,
                                                     shortcuts::ShortcutEventHandler handler,
                                                     std::function<void(std::function<void()>)> spawn) {
  // Shared by the four callbacks below, each of which locks its own copy and holds the application
  // only for the length of one call.
  std::weak_ptr<framework::App> weak = app;
  shortcuts::ShortcutServiceDeps deps;
  deps.settings = std::move(store);
  // A lookup rather than the facility itself, so it does not have to be registered before this
  // wiring is made.
  deps.facility = app->state_lookup<framework::GlobalShortcuts>();
  deps.handler = std::move(handler);
  deps.listener_factory = platform::system_keyboard_listener_factory();
  deps.spawn = std::move(spawn);
  deps.report_error = [weak](std::string_view code, const std::string& message) {
    auto owner = weak.lock();
    if (!owner) return;
    // The diagnostics context is rebuilt for each error, so it reflects the state registered at
    // that moment. With the application gone, the error is dropped.
    diagnostics::report_runtime_error(observability_from_app(owner), std::string(code),
                                      diagnostics::RuntimeErrorStage::shortcut, message, std::nullopt, std::nullopt,
                                      std::nullopt);
  };
  // Runs a step on the main thread and passes its status back. The locked pointer keeps the
  // application alive until the step has answered; if it has already ended, the step is not run
  // and the caller gets a failure.
  deps.on_facility_thread = [weak](const std::function<Status()>& step) -> Status {
    auto owner = weak.lock();
    if (!owner) return fail("the application has ended");
    return framework::call_on_main_status(*owner, step);
  };
  deps.emit_capture_event = [weak](const page_events::KeyCapture& capture) {
    // Addressed to the window named "main" only, unlike the sinks in this namespace, whose events
    // go to all windows.
    if (auto owner = weak.lock()) owner->emit_to("main", page_events::kNativeKeyboardEvent, capture);
  };
  // Tells whether the hotkey was already down before it was registered, giving the time of that
  // press. For example, a key pressed before registration and still down gives its down_time,
  // while one released since then gives nothing.
  deps.held_from_before = [weak](const platform::Hotkey& hotkey,
                                 std::chrono::steady_clock::time_point registered) -> std::optional<uint32_t> {
    auto owner = weak.lock();
    // An ended application and an application without the early-press watch both end up as null
    // here, so one test covers them.
    auto early = owner ? owner->state<platform::EarlyPresses>() : nullptr;
    // While the watch runs, a press it shows held is held now.
    if (!early || !early->watching()) return std::nullopt;
    auto press = platform::press_before(early->presses(), hotkey, registered);
    if (!press || press->up) return std::nullopt;
    return press->down_time;
  };
  return deps;
}

std::shared_ptr<shortcuts::ShortcutService> shortcut_service_for_app(
    const std::shared_ptr<framework::App>& app, std::shared_ptr<settings::SettingsStore> store,
    shortcuts::ShortcutEventHandler handler, std::function<void(std::function<void()>)> spawn) {
  return std::make_shared<shortcuts::ShortcutService>(
      shortcut_service_deps(app, std::move(store), std::move(handler), std::move(spawn)));
}

void connect_recording_services(audio::RecordingManagerServices& services, framework::App& app) {
  // shared_from_this needs the application to be owned by a shared_ptr already; otherwise it
  // throws std::bad_weak_ptr.
  services.events = std::make_shared<framework::AppEventSink>(app.shared_from_this());
  services.coordinator = app.state_lookup<diagnostics::CoordinatorView>();
  services.transcription = app.state_lookup<diagnostics::TranscriptionView>();
  services.observability = app.state_lookup<diagnostics::RuntimeObservability>();
}

dictation::ShortcutHandlerContext shortcut_handler_context(const std::shared_ptr<framework::App>& app,
                                                           std::shared_ptr<settings::SettingsStore> store) {
  dictation::ShortcutHandlerContext ctx;
  ctx.coordinator = app->state_lookup<dictation::CoordinatorInput>();
  ctx.actions = app->state_lookup<dictation::ActionTable>();
  ctx.recording = app->state_lookup<dictation::RecordingControl>();
  ctx.overlay = app->state_lookup<dictation::OverlayNotifier>();
  // The five lookups above are resolved by the handler when it runs, so the context can be built
  // before those parts are registered.
  ctx.shell = app->state_lookup<dictation::ShellActions>();
  // The stored record's switch: a fresh read without the credential store's round trips,
  // since it runs for every key event.
  ctx.push_to_talk = [store, fallback = settings::build_default_settings().push_to_talk] {
    return store ? stored_setting_flag(*store, "push_to_talk", fallback) : fallback;
  };
  ctx.events = std::make_shared<framework::AppEventSink>(app);
  return ctx;
}

meetings::DocumentDictation document_dictation(framework::App& app) {
  // The sink gets a weak pointer taken from the reference, which is simply empty, with no
  // exception, if no shared_ptr owns the application.
  return {app.state<meetings::MeetingManager>(), app.state<meetings::NoteManager>(),
          app.state<platform::ProcessList>(), std::make_shared<framework::AppEventSink>(app.weak_from_this())};
}

}  // namespace quillora::shell
