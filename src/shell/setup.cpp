#include "shell/setup.h"

#include "core/log.h"
#include "shell/main_window.h"
#include "shell/shortcut_startup.h"

namespace quillora::shell {

Status setup_step(framework::App& app, const SetupFlags& flags) {
  // --debug raises the log file to trace for this run only.
  if (flags.debug) log::set_file_log_level(static_cast<uint8_t>(log::Level::trace));
  log::info(log::kAppTarget, "[startup] setup start_hidden={} no_tray={} debug={}", flags.start_hidden,
            flags.no_tray, flags.debug);

  std::weak_ptr<framework::App> weak = app.weak_from_this();
  app.listen("desktop-ui-ready", [weak](const framework::Event&) {
    if (auto owner = weak.lock()) handle_desktop_ui_ready(*owner);
  });
  // Every launch is interactive for now: the hidden and tray-only starts come with the
  // launch modes.
  open_main_window_at_start(app);
  start_global_shortcuts(app);
  return ok();
}

}  // namespace quillora::shell
