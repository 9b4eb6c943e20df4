#pragma once

#include <optional>
#include <string_view>

#include "framework/app.h"
#include "framework/windows.h"

namespace quillora::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";

// The main window's definition: label "main", the main page, hidden at creation.
framework::WindowConfig main_window_config();


// The minimum size and size (logical pixels) of the main window on a work area of
// `work_width` x `work_height` physical pixels at `scale`; the defaults without a monitor.
struct MainWindowBounds {
  double min_width, min_height, width, height;
};
MainWindowBounds fit_main_window(std::optional<framework::Monitor> monitor);

// Sets minimum size and size of the main window from its monitor, then centres it.
// Failures are ignored.
void fit_main_window_to_monitor(framework::App& app);
// Fits the main window when it exists.
void prepare_main_window_bounds(framework::App& app);
// Creates the main window (hidden).
Status build_main_window(framework::App& app);
// Brings the main window forward, creating it when it is missing.
void show_main_window(framework::App& app);

// The interactive start: creates, fits and shows the main window with the pages' splash.
void open_main_window_at_start(framework::App& app);

// The answer to the pages' "desktop-ui-ready": shows an owed main window and creates
// the recording overlay window ahead of use; once per page load of the main web view.
void handle_desktop_ui_ready(framework::App& app);

}  // namespace quillora::shell
