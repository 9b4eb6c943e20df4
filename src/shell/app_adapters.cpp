#include "shell/app_adapters.h"

#include "framework/app_event_sink.h"
#include "meetings/stores.h"
#include "platform/process_list.h"
#include "settings/defaults.h"

namespace quillora::shell {

void connect_recording_services(audio::RecordingManagerServices& services, framework::App& app) {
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
  ctx.shell = app->state_lookup<dictation::ShellActions>();
  // The stored record's switch: a fresh read without the credential store's round trips,
  // since it runs for every key event.
  ctx.push_to_talk = [store] {
    const bool fallback = settings::build_default_settings().push_to_talk;
    if (!store) return fallback;
    auto stored = store->read_stored_settings_value();
    if (!stored || !*stored || !(*stored)->is_object()) return fallback;
    auto it = (*stored)->find("push_to_talk");
    return it != (*stored)->end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  ctx.events = std::make_shared<framework::AppEventSink>(app);
  return ctx;
}

meetings::DocumentDictation document_dictation(framework::App& app) {
  return {app.state<meetings::MeetingManager>(), app.state<meetings::NoteManager>(),
          app.state<platform::ProcessList>(), std::make_shared<framework::AppEventSink>(app.weak_from_this())};
}

}  // namespace quillora::shell
