#include "shell/setup.h"

#include "core/log.h"

namespace quillora::shell {

Status setup_step(framework::App&, const SetupFlags& flags) {
  // --debug raises the log file to trace for this run only.
  if (flags.debug) log::set_file_log_level(static_cast<uint8_t>(log::Level::trace));
  log::info(log::kAppTarget, "[startup] setup start_hidden={} no_tray={} debug={}", flags.start_hidden,
            flags.no_tray, flags.debug);
  return ok();
}

}  // namespace quillora::shell
