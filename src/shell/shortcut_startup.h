#pragma once

#include "framework/app.h"

namespace quillora::shell {

// Fills the shortcut layer in at start-up: the settings store, the dictation pipeline's
// shortcut handler, the two shell actions of the history shortcuts, and the service
// itself in the application's state; then registers every binding on the configured
// backend on the "input-runtime" thread (the framework backend waits for the main loop).
void start_global_shortcuts(framework::App& app);

// The main window lost the focus: a running binding capture ends.
void stop_binding_capture_on_focus_loss(framework::App& app);

}  // namespace quillora::shell
