#pragma once

#include "framework/app.h"

namespace quillora::shell {

// Decides on exit requests: while the tray icon is enabled an exit is refused, unless
// the tray's Quit item asked for it or it is a restart. A request without a code
// counts as code 0.
void handle_run_event(framework::App& app, framework::RunEvent& event);

}  // namespace quillora::shell
