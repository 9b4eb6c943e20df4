#include "shell/launch.h"

#include <thread>

#include "audio/recording_manager.h"
#include "core/log.h"
#include "framework/tray.h"
#include "framework/windows.h"
#include "commands/insertion_commands.h"
#include "commands/shortcut_binding_commands.h"
#include "shell/main_window.h"
#include "shell/shortcut_startup.h"
#include "shell/process_flags.h"
#include "shell/tray_icon.h"

namespace quillora::shell {

namespace {

class ThreadTimer final : public StartupTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  }
};

// Runs `body` with the application after `delay`, unless it has gone or is ending.
void later(framework::App& app, std::chrono::milliseconds delay, void (*body)(framework::App&)) {
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  startup_timer(app)->after(delay, [weak, body] {
    auto owner = weak.lock();
    auto hold = owner ? owner->hold_for_work() : nullptr;
    if (hold) body(*owner);
  });
}

// The X11 counterpart of the native recovery: our top-level titled exactly "Quillora"
// (the main window) is restored from the icon, placed at 120,120 in 760 x 540 and
// presented; failures are ignored.
void restore_main_window_native(framework::Windows& windows) {
  const std::string label(kMainWindowLabel);
  (void)windows.deiconify(label);
  (void)windows.show(label);
  (void)windows.move(label, 120, 120);
  (void)windows.set_size(label, 760, 540);
  (void)windows.focus(label);
}

}  // namespace

std::shared_ptr<StartupTimer> make_thread_timer() { return std::make_shared<ThreadTimer>(); }

std::shared_ptr<StartupTimer> startup_timer(framework::App& app) {
  if (auto timer = app.state<StartupTimer>()) return timer;
  return make_thread_timer();
}

LaunchDecision decide_launch(bool cli_start_hidden, bool no_tray, bool setting_start_hidden, bool show_tray_icon,
                             bool tray_available) {
  LaunchDecision decision;
  bool usable = !no_tray && show_tray_icon && tray_available;
  decision.hide_tray = no_tray;
  bool hidden = cli_start_hidden || setting_start_hidden;
  decision.warn_forced_visible = hidden && !usable;
  decision.background_lean = hidden && usable;
  return decision;
}

void MicrophoneStandbyGate::settle() {
  std::lock_guard lock(mutex_);
  settled_ = true;
  settled_changed_.notify_all();
}

bool MicrophoneStandbyGate::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return settled_changed_.wait_for(lock, limit, [this] { return settled_; });
}

void wait_for_launch_standby(framework::App& app) {
  auto gate = app.state<MicrophoneStandbyGate>();
  if (!gate) return;
  const auto began = std::chrono::steady_clock::now();
  if (!gate->wait_for(kStandbyWaitForShortcuts)) {
    log::warn(log::kAppTarget,
              "[startup] the microphone standby did not settle within {} ms; registering the shortcuts without it",
              kStandbyWaitForShortcuts.count());
    return;
  }
  log::info(log::kAppTarget, "[startup] the microphone standby settled after {} ms; registering the shortcuts",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
}

void spawn_microphone_standby(framework::App& app, std::string_view reason) {
  auto gate = app.state<MicrophoneStandbyGate>();
  // The recording manager owns the stream; without it the standby has nothing to open.
  auto manager = app.state<audio::AudioRecordingManager>();
  if (!manager) {
    log::warn(log::kAppTarget, "[startup] microphone standby skipped ({}): audio manager unavailable", reason);
    if (gate) gate->settle();
    return;
  }
  // The stream opens now, off the main thread, so that the first dictation records from
  // its key press (and its pre-roll holds the moment before) instead of waiting for the
  // device. The launch's shortcuts wait for it: a press they took before the stream runs
  // would be shown as recording while the start of it was never heard.
  std::thread([weak = std::weak_ptr<audio::AudioRecordingManager>(manager), gate, why = std::string(reason)] {
    struct Settle {
      std::shared_ptr<MicrophoneStandbyGate> gate;
      ~Settle() {
        if (gate) gate->settle();
      }
    } settle{gate};
    auto standby = weak.lock();
    if (!standby) return;
    if (standby->is_open()) {
      log::info(log::kAppTarget, "[startup] microphone standby already active (reason={})", why);
      return;
    }
    if (auto started = standby->start_microphone_stream(); !started)
      log::warn(log::kAppTarget, "[startup] microphone standby failed (reason={}): {}", why, started.error().message);
    else
      log::info(log::kAppTarget, "[startup] microphone standby ready for instant dictation (reason={})", why);
  }).detach();
}

void spawn_input_runtime_init(framework::App& app, std::string_view reason) {
  log::info(log::kAppTarget, "[startup] input runtime init scheduled (reason={})", reason);
  if (auto runtime = app.state<InputRuntime>()) {
    runtime->start(app);
    return;
  }
  // The pages' own call registers nothing until start-up has (after the standby).
  app.manage(std::make_shared<commands::ShortcutsHeldByStartup>());
  // The keystroke simulation the pastes use, then the shortcuts.
  if (Status simulation = commands::initialize_input_simulation(app); !simulation)
    log::warn(log::kAppTarget, "[startup] input simulation unavailable: {}", simulation.error().message);
  start_global_shortcuts(app);
}

bool open_main_window_once_tray_registered(framework::App& app) {
  auto tray = app.state<framework::Tray>();
  auto windows = app.state<framework::Windows>();
  if (!tray || !windows || !TRAY_AVAILABLE.load()) return false;
  std::weak_ptr<framework::Windows> weak = windows;
  std::weak_ptr<framework::App> weak_app = app.weak_from_this();
  // The registration or the wait's end, whichever comes first, opens the window.
  auto opened = std::make_shared<std::atomic<bool>>(false);
  auto open = [weak, weak_app, opened] {
    if (opened->exchange(true)) return;
    auto host = weak.lock();
    auto owner = weak_app.lock();
    if (!host || !owner) return;
    open_main_window_at_start(*owner);
    // Only now: showing the first window takes the dynamic loader's lock (the toolkit
    // loads what it needs), which the engine's load holds for its whole length.
    host->prepare_first_window();
  };
  tray->when_registered(open);
  startup_timer(app)->after(kTrayRegistrationWait, open);
  return true;
}

void apply_launch_mode(framework::App& app, const LaunchDecision& decision) {
  if (decision.hide_tray) set_tray_visibility(app, false);
  if (decision.warn_forced_visible)
    log::warn(log::kAppTarget, "Tray unavailable while launch requested hidden; forcing main window visible");
  BACKGROUND_LEAN_LAUNCH.store(decision.background_lean);
  // The shortcuts are registered once the launch's standby has the stream open (or could
  // not open it): a press is then recorded from its key-down, pre-roll included, and a
  // press before that is not taken for a dictation at all.
  app.manage(std::make_shared<MicrophoneStandbyGate>());
  if (decision.background_lean) {
    log::info(log::kAppTarget, "[startup] hidden tray launch detected: keeping background mode lean");
    spawn_microphone_standby(app, "background-lean-launch");
    spawn_input_runtime_init(app, "background-lean-launch");
    log::info(log::kAppTarget, "[startup] background lean launch skipped early model pre-warm");
    return;
  }
  spawn_microphone_standby(app, "interactive-launch");
  spawn_input_runtime_init(app, "interactive-launch");
  log::info(log::kAppTarget, "[startup] skipping early startup warmup; speech engine remains on-demand");
  if (decision.hide_tray || decision.driven || !open_main_window_once_tray_registered(app)) {
    // Without a tray to wait for (or with a WebDriver session asking for the page now),
    // the window maps now and the web engine loads after it (if it is not loading yet).
    open_main_window_at_start(app);
    if (auto windows = app.state<framework::Windows>()) windows->prepare_first_window();
  }
  later(app, kFrontendReadyFallbackDelay, frontend_ready_fallback);
  later(app, kVisibleLaunchWatchdogDelay, visible_launch_watchdog);
}

void frontend_ready_fallback(framework::App& app) {
  if (!MAIN_WINDOW_AWAITING_READY.exchange(false)) return;
  if (MAIN_PAGE_LOADED.load()) {
    log::warn(log::kAppTarget,
              "[startup] frontend-ready event was late or missed after page load; showing main window from fallback");
    show_main_window(app);
    return;
  }
  MAIN_WINDOW_AWAITING_READY.store(true);
  log::warn(log::kAppTarget,
            "[startup] main webview still not fully loaded after fallback wait; keeping window hidden to avoid "
            "skeleton startup");
}

void visible_launch_watchdog(framework::App& app) {
  if (!MAIN_WINDOW_AWAITING_READY.load()) return;
  auto windows = app.state<framework::Windows>();
  if (!windows) return;
  const std::string label(kMainWindowLabel);
  if (windows->exists(label)) {
    auto visible = windows->is_visible(label);
    if (visible && *visible) return;
  }
  log::warn(log::kAppTarget, "[startup] visible launch watchdog did not see a main window; forcing recovery show");
  show_main_window(app);
  if (!FRONTEND_READY.load() && !MAIN_PAGE_LOADED.load()) return;
  if (!windows->exists(label)) return;
  auto visible = windows->is_visible(label);
  if (visible && *visible) return;
  if (!visible)
    log::warn(log::kAppTarget,
              "Failed to read main window visibility on X11: {}. Falling back to native recovery.",
              visible.error().message);
  log::info(log::kAppTarget, "Using native X11 window recovery fallback");
  restore_main_window_native(*windows);
}

void close_hidden_main_window(framework::App& app) {
  if (!BACKGROUND_LEAN_LAUNCH.load()) return;
  auto windows = app.state<framework::Windows>();
  const std::string label(kMainWindowLabel);
  if (!windows || !windows->exists(label)) return;
  auto visible = windows->is_visible(label);
  if (!visible || *visible) return;
  log::info(log::kAppTarget, "[startup] closing hidden main window after background bootstrap to free WebView RAM");
  if (Status closed = windows->destroy(label); !closed)
    log::warn(log::kAppTarget, "Failed to close hidden main window during background cleanup: {}",
              closed.error().message);
}

}  // namespace quillora::shell
