#include "shell/shortcut_startup.h"

#include <pthread.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/shortcut_binding_commands.h"
#include "core/executor.h"
#include "core/log.h"
#include "diagnostics/runtime_observability.h"
#include "platform/keyboard_hook.h"
#include "settings/binding_ids.h"
#include "dictation/shortcut_event_handler.h"
#include "platform/credential_store.h"
#include "settings/settings_store.h"
#include "shell/app_adapters.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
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

// The start-up's notices that wait for the main page: it shows a runtime notice only once
// it listens, and a notice sent before then reaches no one.
struct NoticesForThePage {
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
};

NoticesForThePage& notices_for_the_page() {
  static NoticesForThePage notices;
  return notices;
}

// Tells now when the main page has said it is ready, else once it does.
void tell_once_the_page_listens(std::function<void()> tell) {
  {
    auto& notices = notices_for_the_page();
    std::lock_guard lock(notices.mutex);
    // Checked under the lock that send_startup_notices() takes after the flag is set.
    if (!MAIN_PAGE_READY_HANDLED.load()) {
      notices.waiting.push_back(std::move(tell));
      return;
    }
  }
  tell();
}

}  // namespace

void send_startup_notices(framework::App&) {
  std::vector<std::function<void()>> waiting;
  {
    auto& notices = notices_for_the_page();
    std::lock_guard lock(notices.mutex);
    waiting.swap(notices.waiting);
  }
  for (auto& tell : waiting) tell();
}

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
    const auto registering = std::chrono::steady_clock::now();
    commands::initialize_shortcuts(*owner, true);
    tell_presses_before_shortcuts(*owner, registering);
  }).detach();
}

void tell_presses_before_shortcuts(framework::App& app, platform::EarlyTime registering) {
  auto early = app.state<platform::EarlyPresses>();
  auto store = app.state<settings::SettingsStore>();
  if (!early || !store) return;
  const auto presses = early->presses();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto since = early->since();
  for (const auto& [id, binding] : store->get_settings_fast().bindings) {
    // Cancel and pause exist only while a dictation records.
    if (id == settings::kCancelBinding || id == settings::kPauseBinding || binding.current_binding.empty()) continue;
    auto hotkey = platform::parse_hotkey(binding.current_binding);
    if (!hotkey) continue;
    auto press = platform::press_before(presses, *hotkey, registering);
    if (!press) continue;
    const std::string down = press->held_at_start ? "before the watch of the keys began"
                                                  : fmt::format("{} ms into the watch of the keys", ms(press->down - since));
    if (!press->up) {
      log::info(log::kAppTarget,
                "[startup] the shortcut {} ({}) is held since {}, before it existed ({} ms into the watch): it is "
                "taken while held (the framework's grab at its first repeat, the native keyboard at once) and "
                "recorded from its key-down, as far as the microphone heard it",
                binding.name, binding.current_binding, down, ms(registering - since));
      continue;
    }
    log::warn(log::kAppTarget,
              "[startup] the shortcut {} ({}) was pressed {}, before it existed (its registration began {} ms into the "
              "watch), and let go {} ms into it: the press was not taken",
              binding.name, binding.current_binding, down, ms(registering - since), ms(*press->up - since));
    tell_once_the_page_listens([weak = app.weak_from_this(), shortcut = binding.current_binding] {
      auto owner = weak.lock();
      if (!owner) return;
      const std::string message =
          fmt::format("The shortcut {} was pressed before Quillora was ready; press it again to dictate.", shortcut);
      log::info(log::kAppTarget, "[startup] the user is told SHORTCUT_PRESSED_BEFORE_READY: {}", message);
      diagnostics::report_runtime_notice(observability_from_app(owner), "SHORTCUT_PRESSED_BEFORE_READY",
                                         diagnostics::RuntimeErrorStage::shortcut, message, std::nullopt,
                                         std::nullopt, std::nullopt);
    });
  }
  // A key held now may be let go before its first repeat: the watch goes on a little,
  // so that the shortcuts never take a press for one that ended.
  startup_timer(app)->after(kEarlyPressWatchAfterShortcuts, [early] { early->stop(); });
}

void stop_binding_capture_on_focus_loss(framework::App& app) {
  if (auto service = app.state<shortcuts::ShortcutService>()) service->main_window_focus_lost();
}

}  // namespace quillora::shell
