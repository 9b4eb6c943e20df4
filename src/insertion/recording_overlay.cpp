/*
 * Drives the small recording window: it picks a monitor, creates the window on first need, raises
 * it and tells its page which state to draw. A show, error, cancel or hide takes a new number from
 * the shared generation counter, and delayed work remembers the number it started with and gives
 * up once the counter has moved on. Events that show or hide the pill go out under emit_order_,
 * together with the check or change of that number. The size set through fit() is used by later
 * placements and creations.
 */
#include "insertion/recording_overlay.h"

#include <cmath>
#include <limits>
#include <tuple>

#include "core/log.h"

namespace quillora::insertion {

namespace {
constexpr std::string_view T = "quillora_app_lib::platform::overlay";
const std::string kLabel(kRecordingOverlayLabel);

// Rounds halves away from zero (2.5 gives 3) and keeps the result within int, because casting NaN
// or a double outside that range is undefined.
int clamp_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}
}  // namespace

framework::WindowConfig recording_overlay_config() {
  auto config = framework::floating_panel_config(kLabel, "/src/overlay/index.html", "Recording",
                                                 static_cast<int>(kOverlayWidth), static_cast<int>(kOverlayHeight));
  config.accept_focus = false;
  return config;
}

// Works in logical pixels: a 2880x1620 monitor at scale 1.5 with a work height of 1560 becomes
// 1920x1080 with its work bottom at 1040. A 200x40 pill then gets x = (1920 - 200) / 2 = 860 and,
// at the bottom, y = 1040 - 40 - 40 = 960. A scale of zero or less counts as 1.
std::pair<double, double> overlay_position_on(const framework::Monitor& m, settings::OverlayPosition position,
                                              double overlay_width, double overlay_height) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  const double mx = m.x / s, my = m.y / s, mw = m.width / s, mh = m.height / s;
  const double wx = m.work_x / s, wy = m.work_y / s, ww = m.work_width / s, wh = m.work_height / s;
  double left, top, width, bottom;
  // The work area counts only if it stays within the monitor's height and width, with one logical
  // pixel of slack. Otherwise the monitor's own frame is used, less 25 pixels at the top.
  if (wy >= my && wy + wh <= my + mh + 1 && ww <= mw + 1) {
    left = wx, top = wy, width = ww, bottom = wy + wh;
  } else {
    log::debug(T, "[overlay] work area invalid: work bottom {} monitor bottom {}", wy + wh, my + mh);
    left = mx, width = mw, top = my + 25, bottom = my + mh;
  }
  const double x = left + (width - overlay_width) / 2;
  const double y = position == settings::OverlayPosition::Top ? top + 4 : bottom - overlay_height - 40;
  return {x, y};
}

// Null pointers are tolerated at the point of use: without a window host nothing is shown, without
// a settings store the default position applies, and without a sink no event is sent.
RecordingOverlay::RecordingOverlay(std::shared_ptr<framework::Windows> windows,
                                   std::shared_ptr<settings::SettingsStore> settings,
                                   std::shared_ptr<DelayScheduler> scheduler,
                                   std::function<bool(std::function<void()>)> run_on_main,
                                   std::shared_ptr<EventSink> events)
    : windows_(std::move(windows)),
      settings_(std::move(settings)),
      scheduler_(std::move(scheduler)),
      run_on_main_(std::move(run_on_main)),
      events_(std::move(events)) {}

// Asked for anew at each show and placement, so a changed setting applies from the next one.
settings::OverlayPosition RecordingOverlay::read_position() {
  return settings_ ? settings_->get_settings().overlay_position : settings::AppSettings{}.overlay_position;
}

// Copied under the lock, so a reader never gets the width of one fit() with the height of another.
std::pair<int, int> RecordingOverlay::size() const {
  std::lock_guard lock(size_mutex_);
  return size_;
}

std::optional<std::pair<double, double>> RecordingOverlay::compute_position() {
  const auto [width, height] = size();
  return compute_position_for(width, height);
}

// Tries the monitor under the cursor first, then the main window's, then the overlay's own, then
// the one with the largest work area, and last the primary monitor. Empty means that none was
// found, and callers then leave the window uncreated or unmoved.
std::optional<std::pair<double, double>> RecordingOverlay::compute_position_for(double width, double height) {
  if (!windows_) return std::nullopt;
  std::optional<framework::Monitor> monitor;
  if (auto cursor = windows_->cursor_position()) {
    const int x = clamp_round(cursor->first), y = clamp_round(cursor->second);
    for (const auto& m : windows_->monitors())
      if (m.contains(x, y)) {
        monitor = m;
        break;
      }
  }
  if (!monitor && windows_->exists("main")) monitor = windows_->current_monitor("main");
  if (!monitor && windows_->exists(kLabel)) monitor = windows_->current_monitor(kLabel);
  if (!monitor) {
    int64_t best = -1;
    for (const auto& m : windows_->monitors()) {
      // Widened before multiplying, so the product cannot overflow int. Of equal areas the later
      // monitor wins.
      const int64_t area = static_cast<int64_t>(m.work_width) * m.work_height;
      if (area >= best) best = area, monitor = m;
    }
  }
  if (!monitor) monitor = windows_->primary_monitor();
  if (!monitor) return std::nullopt;
  auto position = overlay_position_on(*monitor, read_position(), width, height);
  log::debug(T, "[overlay] position ({}, {})", position.first, position.second);
  return position;
}

void RecordingOverlay::create() {
  if (!windows_ || windows_->exists(kLabel)) return;
  const auto start = std::chrono::steady_clock::now();
  // Worked out before the window is made: with no monitor to put it on, none is created, and a
  // later show tries again.
  auto position = compute_position();
  if (!position) {
    log::debug(T, "Failed to determine overlay position, not creating overlay window");
    return;
  }
  auto config = recording_overlay_config();
  // A window made after fit() starts at the size the page asked for, not at the default.
  std::tie(config.width, config.height) = size();
  if (auto made = windows_->create(config); !made) {
    log::warn(T, "Failed to create recording overlay window: {}", made.error().message);
    return;
  }
  (void)windows_->move(kLabel, position->first, position->second);
  log::info(T, "[overlay] recording overlay window created hidden in {}ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void RecordingOverlay::place() {
  if (!windows_ || !windows_->exists(kLabel)) return;
  if (auto position = compute_position()) (void)windows_->move(kLabel, position->first, position->second);
}

void RecordingOverlay::show(const std::string& state) {
  const auto start = std::chrono::steady_clock::now();
  // Taken before the window is touched, so a delayed hide of an earlier call no longer matches and
  // cannot hide the window raised below.
  const uint64_t g = ++*generation_;
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  if (read_position() == settings::OverlayPosition::None) {
    log::info(T, "[overlay] show skipped state={} reason=overlay_position_none", state);
    return;
  }
  if (!windows_) return;
  if (!windows_->exists(kLabel)) {
    log::info(T, "[overlay] lazy create before show state={}", state);
    create();
  }
  place();
  // Asked again because create() returns quietly when it finds no monitor or the window cannot be
  // made.
  if (!windows_->exists(kLabel)) {
    log::warn(T, "[overlay] show failed state={} reason=window_missing elapsed_ms={}", state, elapsed());
    return;
  }
  // Shown and raised above the others without being activated: the focus stays put.
  const bool show_ok = windows_->raise_without_focus(kLabel).has_value();
  const page_events::OverlayShown payload = state;
  bool emit_ok = false;
  {
    // A hide from another thread may have come since the number was taken. Its event is then
    // already out, and sending ours after it would bring the pill back.
    std::lock_guard order(*emit_order_);
    if (generation_->load() == g) {
      send(page_events::kShowOverlay, payload);
      emit_ok = true;
    }
  }
  // The re-sends run after this call has returned, so they hold these shared objects and not the
  // overlay itself.
  auto generation = generation_;
  auto scheduler = scheduler_;
  auto events = events_;
  auto emit_order = emit_order_;
  // Re-sends at about 75, 275 and 775 ms, unless superseded. A pending step holds the
  // scheduler weakly: the scheduler owns its pending steps, and a strong hold would keep
  // both alive for good once the scheduler is dropped with a step still waiting.
  struct Resend {
    static void step(std::shared_ptr<std::atomic<uint64_t>> gen, std::shared_ptr<std::mutex> order,
                     std::weak_ptr<DelayScheduler> weak_sched, std::shared_ptr<EventSink> events, page_events::OverlayShown payload, uint64_t g,
                     int index) {
      static constexpr std::chrono::milliseconds kDelays[] = {std::chrono::milliseconds(75),
                                                              std::chrono::milliseconds(200),
                                                              std::chrono::milliseconds(500)};
      if (index >= 3) return;
      const auto sched = weak_sched.lock();
      if (!sched) return;
      // The copy capture takes only what the body uses. Naming `sched` in there would store a
      // strong hold in the pending step.
      sched->after(kDelays[index], [=] {
        {
          std::lock_guard lock(*order);
          if (gen->load() != g) return;
          if (events) events->emit_to(kRecordingOverlayLabel, page_events::kShowOverlay, payload);
        }
        step(gen, order, weak_sched, events, payload, g, index + 1);
      });
    }
  };
  if (scheduler) Resend::step(generation, emit_order, scheduler, events, payload, g, 0);
  log::info(T, "[overlay] show state={} elapsed_ms={} show_ok={} emit_ok={}", state, elapsed(), show_ok, emit_ok);
}

void RecordingOverlay::hide() {
  uint64_t g = 0;
  {
    // The new number and the event form one step under the lock: a re-send either goes out before
    // this hide or sees the new number and stops. The number changes even when there is no window.
    std::lock_guard order(*emit_order_);
    g = ++*generation_;
    if (!windows_ || !windows_->exists(kLabel)) return;
    send(page_events::kHideOverlay, {});
  }
  auto generation = generation_;
  // The delayed steps hold the windows weakly: a step that wakes after the program ended
  // finds nothing to hide, and never holds the window host past the end of its loop.
  std::weak_ptr<framework::Windows> windows = windows_;
  if (!scheduler_) return;
  // The page hears of the hide at once, and its window goes 300 ms later unless a newer call has
  // taken the counter on.
  scheduler_->after(kOverlayHideDelay, [generation, windows, g] {
    if (generation->load() != g) {
      log::info(T, "[overlay] skipped stale delayed hide");
      return;
    }
    if (auto host = windows.lock()) (void)host->hide(kLabel);
  });
}

void RecordingOverlay::show_error(const std::string& code, const std::string& message) {
  const uint64_t g = ++*generation_;
  if (read_position() == settings::OverlayPosition::None || !windows_) return;
  if (!windows_->exists(kLabel)) create();
  if (!windows_->exists(kLabel)) {
    log::warn(T, "[overlay] error not shown: the overlay window is missing");
    return;
  }
  place();
  (void)windows_->raise_without_focus(kLabel);
  {
    std::lock_guard order(*emit_order_);
    // A newer show or hide now owns the window, so neither the error nor its timed hide may
    // follow.
    if (generation_->load() != g) return;
    send(page_events::kShowOverlay, page_events::OverlayError{"error", code, message});
  }
  log::info(T, "[overlay] show state=error code={}", code);
  hide_after(g, kOverlayErrorHold);
}

void RecordingOverlay::show_cancelled() {
  // Without a scheduler nothing could end the hold, so the pill is hidden directly.
  if (!scheduler_ || read_position() == settings::OverlayPosition::None) return hide();
  uint64_t g = 0;
  {
    std::lock_guard order(*emit_order_);
    g = ++*generation_;
    if (!windows_ || !windows_->exists(kLabel)) return;
    send(page_events::kShowOverlay, page_events::OverlayShown{std::string("cancelled")});
  }
  log::info(T, "[overlay] show state=cancelled");
  hide_after(g, kOverlayCancelledHold);
}

// Runs in two timed steps. For an error shown as generation 7, the first step finds 7 still
// current after 6000 ms, makes it 8 and sends the hide event; the second hides the window 300 ms
// later if the counter is still 8.
void RecordingOverlay::hide_after(uint64_t g, std::chrono::milliseconds hold) {
  if (!scheduler_) return;
  // The hold ends as a hide would, unless something newer was shown or hidden meanwhile.
  auto generation = generation_;
  auto order = emit_order_;
  std::weak_ptr<framework::Windows> windows = windows_;
  std::weak_ptr<DelayScheduler> weak_scheduler = scheduler_;
  auto events = events_;
  scheduler_->after(hold, [generation, order, windows, weak_scheduler, events, g] {
    uint64_t hidden = 0;
    {
      std::lock_guard lock(*order);
      if (generation->load() != g) return;
      // A number of its own lets a show that arrives during the last 300 ms keep the window up.
      hidden = ++*generation;
      if (events) events->emit_to(kRecordingOverlayLabel, page_events::kHideOverlay, {});
    }
    if (auto scheduler = weak_scheduler.lock())
      scheduler->after(kOverlayHideDelay, [generation, windows, hidden] {
        if (generation->load() != hidden) return;
        if (auto host = windows.lock()) (void)host->hide(kLabel);
      });
  });
}

void RecordingOverlay::fit(double width, double height) {
  const auto wanted = overlay_fit_size(width, height);
  if (!wanted) return;
  {
    // Released before place() below, which takes this same non-recursive mutex through size().
    std::lock_guard lock(size_mutex_);
    if (size_ == *wanted) return;
    size_ = *wanted;
  }
  log::debug(T, "[overlay] size {}x{} for its page", wanted->first, wanted->second);
  if (!windows_ || !windows_->exists(kLabel)) return;
  (void)windows_->set_size(kLabel, wanted->first, wanted->second);
  place();
}

// This event and the two after it leave the generation alone, so pending re-sends and hides carry
// on.
void RecordingOverlay::emit_action_selected(uint8_t key, const std::string& name) {
  if (windows_ && windows_->exists(kLabel))
    send(page_events::kActionSelected, {key, name});
}

void RecordingOverlay::emit_action_deselected() {
  if (windows_ && windows_->exists(kLabel)) send(page_events::kActionDeselected, {});
}

void RecordingOverlay::emit_paused(bool paused) {
  if (windows_ && windows_->exists(kLabel)) send(page_events::kRecordingPaused, paused);
}

}  // namespace quillora::insertion
