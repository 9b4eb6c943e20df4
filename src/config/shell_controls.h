#pragma once

#include "core/json.h"

// What the page commands need of the application shell, which sits above them: the shell
// registers both as application state at start-up.
namespace quillora::config {

// The stored start-up warm-up status, copied under its lock, in its JSON form. Reading
// it never re-evaluates.
class StartupWarmupStatusView {
 public:
  virtual ~StartupWarmupStatusView() = default;
  virtual OrderedJson startup_warmup_status_json() const = 0;
};

// Follows a saved change of the setting show_tray_icon: the shell's copy of the setting
// first (closing the main window and exit requests read it), then the icon is shown or
// hidden.
class TrayIconSetting {
 public:
  virtual ~TrayIconSetting() = default;
  virtual void apply_show_tray_icon(bool shown) = 0;
};

}  // namespace quillora::config
