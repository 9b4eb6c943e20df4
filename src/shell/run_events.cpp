#include "shell/run_events.h"

#include "shell/process_flags.h"

namespace quillora::shell {

void handle_run_event(framework::App&, framework::RunEvent& event) {
  if (event.kind != framework::RunEventKind::ExitRequested || event.exit_request == nullptr) return;
  if (!TRAY_ICON_ENABLED.load(std::memory_order_relaxed)) return;
  if (TRAY_QUIT_REQUESTED.load(std::memory_order_relaxed)) return;
  if (event.exit_request->code() == framework::kRestartExitCode) return;
  event.exit_request->prevent();
}

}  // namespace quillora::shell
