#pragma once

#include "framework/app.h"
#include "platform/early_presses.h"

namespace quillora::shell {

// Fills the shortcut layer in at start-up: the settings store, the dictation pipeline's
// shortcut handler, the two shell actions of the history shortcuts, and the service
// itself in the application's state; then registers every binding on the configured
// backend on the "input-runtime" thread (the framework backend waits for the main loop).
void start_global_shortcuts(framework::App& app);

// What the start-up's early press watch (platform::EarlyPresses in the application's
// state, when there is one) saw of the user's shortcuts before their registration began
// at `registering`: a shortcut pressed and let go before then reached nothing, and is
// told in the log and as the runtime notice SHORTCUT_PRESSED_BEFORE_READY (once the main
// page has said it is ready: see send_startup_notices); one still held
// is taken while held, from its key-down (the framework's global shortcuts ask the watch
// at its first repeat; the native keyboard backend at its registration), and said in
// the log. The watch ends kEarlyPressWatchAfterShortcuts later.
void tell_presses_before_shortcuts(framework::App& app, platform::EarlyTime registering);
inline constexpr std::chrono::seconds kEarlyPressWatchAfterShortcuts{10};

// The main page is ready ("desktop-ui-ready"): the start-up's notices that waited for it
// are sent.
void send_startup_notices(framework::App& app);

// The main window lost the focus: a running binding capture ends.
void stop_binding_capture_on_focus_loss(framework::App& app);

}  // namespace quillora::shell
