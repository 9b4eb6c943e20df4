#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/app.h"

// How the application presents itself once the managers exist: a hidden start with a
// usable tray is a background lean launch (no window at all); every other start shows
// the main window at once and guards it with a fallback (8 s) and a watchdog (20 s).
namespace quillora::shell {

// Runs `fn` after `delay`. The program's timer uses an unnamed detached thread per call;
// tests register a manual one as application state.
class StartupTimer {
 public:
  virtual ~StartupTimer() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};
std::shared_ptr<StartupTimer> make_thread_timer();
// The registered timer, else the thread timer.
std::shared_ptr<StartupTimer> startup_timer(framework::App& app);

inline constexpr std::chrono::milliseconds kFrontendReadyFallbackDelay{8000};
inline constexpr std::chrono::milliseconds kVisibleLaunchWatchdogDelay{20000};
inline constexpr std::chrono::milliseconds kHiddenMainWindowCloseDelay{8000};
// The longest the main window waits for the tray to register at start-up.
inline constexpr std::chrono::milliseconds kTrayRegistrationWait{1000};

struct LaunchDecision {
  bool background_lean = false;
  bool hide_tray = false;           // --no-tray: the icon is hidden
  bool warn_forced_visible = false;  // hidden start without a usable tray
  // A WebDriver session drives the pages: it asks for the main window's page as soon as
  // it has connected, which is before a tray host can have answered, so the window opens
  // at once instead of waiting for the tray.
  bool driven = false;
};
LaunchDecision decide_launch(bool cli_start_hidden, bool no_tray, bool setting_start_hidden, bool show_tray_icon,
                             bool tray_available);

// The tray registers with its host over the bus while the main loop runs; a window or
// page made meanwhile would hold the loop, and so the tray. With a tray shown, the main
// window opens once it has registered, or after kTrayRegistrationWait when its host
// never answers; the web engine starts loading once the window is shown (showing the
// first window while the engine loads waits for the dynamic loader, as long as the load
// takes) and the page follows. Answers whether the window waits. A driven launch
// (LaunchDecision::driven) never waits.
bool open_main_window_once_tray_registered(framework::App& app);

// The launch step at the end of the setup step.
void apply_launch_mode(framework::App& app, const LaunchDecision& decision);

// Brings up the keystroke simulation and the global shortcuts (a thread of its own that
// outlives the call). The program starts the real ones; tests register a fake as
// application state so that no thread is left running when they end.
class InputRuntime {
 public:
  virtual ~InputRuntime() = default;
  virtual void start(framework::App& app) = 0;
};

// The launch's microphone standby as the shortcuts' registration waits for it: settled
// once the standby has opened the stream, failed, or had nothing to open.
class MicrophoneStandbyGate {
 public:
  void settle();
  // Whether it settled within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable settled_changed_;
  bool settled_ = false;
};

// How long the shortcuts wait at most for the launch's standby: a stream's open fails
// after 5 s, and a little more for its thread to get there on a busy machine.
inline constexpr std::chrono::milliseconds kStandbyWaitForShortcuts{6000};

// Waits (at most kStandbyWaitForShortcuts) for the launch's standby, if the launch
// started one, saying in the log when it gave up.
void wait_for_launch_standby(framework::App& app);

// The standby and input-runtime threads (their owners are the audio, insertion and
// shortcut subsystems; while one is absent its line says so). The standby settles the
// application's MicrophoneStandbyGate, when there is one, as it ends.
void spawn_microphone_standby(framework::App& app, std::string_view reason);
void spawn_input_runtime_init(framework::App& app, std::string_view reason);

// The guard bodies, run by the timer.
void frontend_ready_fallback(framework::App& app);
void visible_launch_watchdog(framework::App& app);
// The lean launch's release of a main window that is still hidden: it is destroyed,
// bypassing the close-to-hide rule, so that its web view's memory really goes.
void close_hidden_main_window(framework::App& app);

}  // namespace quillora::shell
