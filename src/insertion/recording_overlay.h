#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/event_sink.h"
#include "core/json.h"
#include "framework/windows.h"
#include "insertion/insertion_services.h"
#include "insertion/overlay_size.h"
#include "settings/settings_store.h"

// The small always-on-top window shown while a dictation runs. It never takes the
// keyboard focus. Show and hide may be called from any thread; every show and hide
// supersedes the delayed steps of the calls before it (the generation counter).
namespace quillora::insertion {

inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";
inline constexpr std::chrono::milliseconds kOverlayHideDelay{300};
// The error state: the pill with a short text, hidden again after a while.
inline constexpr std::chrono::milliseconds kOverlayErrorHold{6000};
// A cancelled dictation: the pill says so for this long before it hides.
inline constexpr std::chrono::milliseconds kOverlayCancelledHold{1500};

// The overlay's window: hidden, undecorated, transparent, above the others, off the
// taskbar and pager, never taking the focus.
framework::WindowConfig recording_overlay_config();

// The placement on a monitor (physical pixels) for `overlay_position`, in logical pixels:
// centred, at the top or above the bottom, so that a taller pill grows upwards there.
std::pair<double, double> overlay_position_on(const framework::Monitor& monitor, settings::OverlayPosition position,
                                              double width = kOverlayWidth, double height = kOverlayHeight);


class RecordingOverlay {
 public:
  RecordingOverlay(std::shared_ptr<framework::Windows> windows, std::shared_ptr<settings::SettingsStore> settings,
                   std::shared_ptr<DelayScheduler> scheduler, std::function<bool(std::function<void()>)> run_on_main,
                   std::shared_ptr<EventSink> events);

  void show(const std::string& state);
  // The error state: "show-overlay" with {"state": "error", "code", "message"}, hidden
  // after kOverlayErrorHold unless a later show or hide came first.
  void show_error(const std::string& code, const std::string& message);
  void hide();
  // A dictation cancelled while the pill showed: "show-overlay" "cancelled", hidden after
  // kOverlayCancelledHold unless a later show or hide came first. Without a window it
  // does what hide() does.
  void show_cancelled();
  void create();
  void place();
  // The size the pill's page measured for what it shows (logical pixels): the window
  // takes it (within overlay_fit_size's bounds) and is placed again for it, so a long
  // notice is never cut off. Kept for the windows made later.
  void fit(double width, double height);
  std::pair<int, int> size() const;
  // Where the window goes for its current size.
  std::optional<std::pair<double, double>> compute_position();
  // "action-selected" {"key", "name"}: the post-processing action chosen during a recording.
  void emit_action_selected(uint8_t key, const std::string& name);
  void emit_action_deselected();
  void emit_paused(bool paused);
  uint64_t generation() const { return generation_->load(); }

 private:
  settings::OverlayPosition read_position();
  // After `hold`, hides as hide() does, unless generation `g` was superseded meanwhile.
  void hide_after(uint64_t g, std::chrono::milliseconds hold);
  std::shared_ptr<framework::Windows> windows_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<DelayScheduler> scheduler_;
  std::function<bool(std::function<void()>)> run_on_main_;
  // The overlay's events go to its window only.
  template <typename P>
  void send(const Event<P>& event, const std::type_identity_t<P>& payload) const {
    if (events_) events_->emit_to(kRecordingOverlayLabel, event, payload);
  }
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::optional<std::pair<double, double>> compute_position_for(double width, double height);
  // The window's size as its page last asked for it.
  mutable std::mutex size_mutex_;
  std::pair<int, int> size_{static_cast<int>(kOverlayWidth), static_cast<int>(kOverlayHeight)};
  // Held while a generation is checked or changed together with its event, so that a
  // late re-send of "show-overlay" never follows the "hide-overlay" that superseded it.
  std::shared_ptr<std::mutex> emit_order_ = std::make_shared<std::mutex>();
};

}  // namespace quillora::insertion
