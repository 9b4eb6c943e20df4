/*
 * Creates the main window hidden, sizes it to its monitor's work area and brings it forward, then
 * finishes the start-up once the pages report ready. Every path to the screen goes through
 * show_main_window, which recreates a missing window, fits it, then shows and focuses it. The
 * window host comes from the app's registered state, and without one these functions give up.
 * Process-wide flags link a recreated window to the later ready report, so that the report can
 * bring it forward again. The recording overlay is created afterwards from a timer.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "insertion/recording_overlay.h"
#include "shell/launch.h"
#include "shell/process_flags.h"
#include "shell/run_events.h"
#include "shell/shortcut_startup.h"
#include "shell/tray_icon.h"

namespace quillora::shell {

namespace {
constexpr double kBaseWidth = 1348, kBaseHeight = 875;
constexpr double kMinWidth = 760, kMinHeight = 540;
// Bounds, inclusive, on the ratio of work area to base size within which the base size is kept
// instead of scaled.
constexpr double kSnapLow = 0.95, kSnapHigh = 1.08;

// May return null, which callers check before use.
std::shared_ptr<framework::Windows> windows_of(framework::App& app) { return app.state<framework::Windows>(); }
}  // namespace

framework::WindowConfig main_window_config() {
  framework::WindowConfig config;
  config.label = std::string(kMainWindowLabel);
  config.page = "/desktop/index.html";
  config.title = "Quillora";
  config.width = static_cast<int>(kBaseWidth);
  config.height = static_cast<int>(kBaseHeight);
  config.min_width = static_cast<int>(kMinWidth);
  config.min_height = static_cast<int>(kMinHeight);
  config.resizable = true;
  config.maximizable = true;
  config.decorations = false;
  config.visible = false;
  config.center = true;
  return config;
}

// Scales the base size by one factor for both sides, never above 1, then fits each side to the
// work area. On 1366 x 768 at scale 1 the height decides: 768 / 875 = 0.878, giving 1183 x 768.
MainWindowBounds fit_main_window(std::optional<framework::Monitor> monitor) {
  if (!monitor) return {kMinWidth, kMinHeight, kBaseWidth, kBaseHeight};
  // A reported scale below 1 counts as 1, which also rules out dividing by zero.
  double scale = std::max(monitor->scale_factor, 1.0);
  double aw = monitor->work_width / scale, ah = monitor->work_height / scale;
  double r0 = std::min(aw / kBaseWidth, ah / kBaseHeight);
  // On a 1440 x 840 work area the ratio 0.96 snaps to 1: the width stays 1348 and only the height
  // is cut, to 840.
  double r1 = (r0 >= kSnapLow && r0 <= kSnapHigh) ? 1.0 : r0;
  // A work area smaller than the usual minimum lowers the minimum, so the window can still fit on
  // it.
  double mw = std::max(std::min(aw, kMinWidth), 1.0), mh = std::max(std::min(ah, kMinHeight), 1.0);
  double rmin = std::min(mw / kBaseWidth, mh / kBaseHeight);
  double r = std::min(std::max(rmin, r1), 1.0);
  double w = std::round(kBaseWidth * r), h = std::round(kBaseHeight * r);
  // A side scaled below its minimum is raised to it, at the cost of the proportions: 800 x 600
  // scales to 800 x 519 and ends as 800 x 540.
  return {mw, mh, std::min(aw, std::max(w, mw)), std::min(ah, std::max(h, mh))};
}

void fit_main_window_to_monitor(framework::App& app) {
  auto windows = windows_of(app);
  if (!windows) return;
  const std::string label(kMainWindowLabel);
  // Stays empty when the window is missing or no monitor is found; the default bounds then apply.
  std::optional<framework::Monitor> monitor;
  if (windows->exists(label)) {
    monitor = windows->current_monitor(label);
    if (!monitor) monitor = windows->primary_monitor();
  }
  MainWindowBounds bounds = fit_main_window(monitor);
  auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
  (void)windows->set_min_size(label, whole(bounds.min_width), whole(bounds.min_height));
  (void)windows->set_size(label, whole(bounds.width), whole(bounds.height));
  (void)windows->center(label);
}

void prepare_main_window_bounds(framework::App& app) {
  auto windows = windows_of(app);
  if (windows && windows->exists(std::string(kMainWindowLabel))) fit_main_window_to_monitor(app);
}

Status build_main_window(framework::App& app) {
  auto windows = windows_of(app);
  if (!windows) return fail("no window host");
  return windows->create(main_window_config());
}

// Each call fits and centres again, so a size or position the user gave the window is not kept.
void show_main_window(framework::App& app) {
  auto windows = windows_of(app);
  if (!windows) return;
  const std::string label(kMainWindowLabel);
  if (!windows->exists(label)) {
    log::info(log::kAppTarget, "Main window not found — recreating");
    // Raised before the creation, so a ready report from the new page cannot come ahead of it.
    MAIN_WINDOW_AWAITING_READY.store(true);
    if (Status built = build_main_window(app); !built) {
      log::error(log::kAppTarget, "Failed to recreate main window: {}", built.error().message);
      return;
    }
  }
  fit_main_window_to_monitor(app);
  if (Status shown = windows->show(label); !shown)
    log::error(log::kAppTarget, "Failed to show window: {}", shown.error().message);
  if (Status focused = windows->focus(label); !focused)
    log::error(log::kAppTarget, "Failed to focus window: {}", focused.error().message);
}

void open_main_window_at_start(framework::App& app) {
  auto windows = windows_of(app);
  if (!windows) return;
  if (!windows->exists(std::string(kMainWindowLabel))) {
    // A failure here is not final: show_main_window finds no window and tries once more.
    if (Status built = build_main_window(app); !built)
      log::error(log::kAppTarget, "Failed to create main window during startup: {}", built.error().message);
  }
  prepare_main_window_bounds(app);
  log::info(log::kAppTarget, "[startup] interactive launch: showing main window immediately with splash");
  show_main_window(app);
}

void handle_desktop_ui_ready(framework::App& app) {
  // The exchange tests and marks in one step, so of two simultaneous reports only one goes on.
  if (MAIN_PAGE_READY_HANDLED.exchange(true)) {
    log::debug(log::kAppTarget, "[startup] desktop-ui-ready repeated in the same page load; ignored");
    return;
  }
  FRONTEND_READY.store(true);
  std::optional<std::string> token;
  {
    std::lock_guard lock(PENDING_DEEP_LINK_TOKEN_MUTEX);
    // The swap empties the shared slot, so a token is sent once, and the lock is released before
    // the emit.
    token.swap(PENDING_DEEP_LINK_TOKEN);
  }
  if (token) {
    // The pages answer the token with "desktop-auth-ready", which shows the window.
    MAIN_WINDOW_AWAITING_READY.store(false);
    log::info(log::kAppTarget, "Flushing pending deep-link auth token to frontend");
    app.emit(page_events::kDeepLinkAuth, *token);
  } else if (MAIN_WINDOW_AWAITING_READY.exchange(false)) {
    log::info(log::kAppTarget, "Frontend reported ready; showing main window");
    show_main_window(app);
  }
  send_pending_tray_requests(app);
  send_startup_notices(app);
  log::info(log::kAppTarget, "[startup] skipping desktop-ui-ready warmup; speech engine remains on-demand");
  log::info(log::kAppTarget, "[startup] scheduling recording overlay pre-create");
  // The timers hold only a weak reference, so a pending one does not keep the app alive.
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  startup_timer(app)->after(std::chrono::milliseconds(250), [weak] {
    auto owner = weak.lock();
    // Held until the callback returns; without it the callback does nothing.
    auto hold = owner ? owner->hold_for_work() : nullptr;
    if (!hold) return;
    auto windows = windows_of(*owner);
    if (!windows) return;
    // A page reloaded within the delay schedules a second pre-create, on a thread of its
    // own: the check and the creation are one step, so the later one finds the overlay.
    static std::mutex pre_create;
    std::lock_guard lock(pre_create);
    if (!windows->exists(std::string(kRecordingOverlayLabel))) {
      if (Status made = windows->create(insertion::recording_overlay_config()); !made) {
        log::error(log::kAppTarget, "[overlay] failed to create the recording overlay: {}", made.error().message);
        return;
      }
    }
    log::info(log::kAppTarget, "[startup] recording overlay pre-created after desktop-ui-ready");
    release_heap_soon(*owner);  // the start-up's work is done
  });
  if (BACKGROUND_LEAN_LAUNCH.load()) {
    startup_timer(app)->after(kHiddenMainWindowCloseDelay, [weak] {
      auto owner = weak.lock();
      auto hold = owner ? owner->hold_for_work() : nullptr;
      if (hold) close_hidden_main_window(*owner);
    });
  }
}

}  // namespace quillora::shell
