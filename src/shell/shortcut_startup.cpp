#include "shell/shortcut_startup.h"

#include <pthread.h>

#include <thread>

#include "commands/shortcut_binding_commands.h"
#include "core/executor.h"
#include "core/log.h"
#include "dictation/shortcut_event_handler.h"
#include "platform/credential_store.h"
#include "settings/settings_store.h"
#include "shell/app_adapters.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/tray_icon.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::shell {

namespace {

class ShellShortcutActions final : public dictation::ShellActions {
 public:
  explicit ShellShortcutActions(std::weak_ptr<framework::App> app) : app_(std::move(app)) {}
  void copy_last_transcript_from_tray() override {
    if (auto app = app_.lock()) shell::copy_last_transcript_from_tray(*app);
  }
  void show_main_window() override {
    if (auto app = app_.lock()) shell::show_main_window(*app);
  }

 private:
  std::weak_ptr<framework::App> app_;
};

}  // namespace

void start_global_shortcuts(framework::App& app) {
  auto owner = app.shared_from_this();
  auto store = app.state<settings::SettingsStore>();
  if (!store) {
    app.manage(std::make_shared<settings::SettingsStore>(settings::SettingsStore::default_file(),
                                                         platform::make_os_credential_store()));
    store = app.state<settings::SettingsStore>();
  }
  app.manage<dictation::ShellActions>(std::make_shared<ShellShortcutActions>(owner));

  std::weak_ptr<framework::App> weak = owner;
  auto spawn = [weak](std::function<void()> task) {
    auto alive = weak.lock();
    auto executor = alive ? alive->state<Executor>() : nullptr;
    if (executor)
      executor->post(std::move(task));
    else
      std::thread(std::move(task)).detach();
  };
  auto handler = dictation::make_shortcut_event_handler(shortcut_handler_context(owner, store));
  app.manage(shortcut_service_for_app(owner, store, std::move(handler), std::move(spawn)));

  // The same entry as the initialize_shortcuts command, once the launch's microphone
  // standby has settled; a call from the pages meanwhile leaves it to this one.
  std::thread([owner] {
    pthread_setname_np(pthread_self(), "input-runtime");
    wait_for_launch_standby(*owner);
    if (auto hold = owner->state<commands::ShortcutsHeldByStartup>()) hold->held.store(false);
    commands::initialize_shortcuts(*owner, true);
  }).detach();
}

void stop_binding_capture_on_focus_loss(framework::App& app) {
  if (auto service = app.state<shortcuts::ShortcutService>()) service->main_window_focus_lost();
}

}  // namespace quillora::shell
