#pragma once

#include <chrono>
#include <string>

#include "framework/app.h"

namespace quillora::shell {

// Decides on exit requests: while the tray icon is enabled an exit is refused, unless
// the tray's Quit item asked for it or it is a restart. A request without a code
// counts as code 0.
void handle_run_event(framework::App& app, framework::RunEvent& event);

// Every close of a window becomes a hide; closing the main window also lets the
// speech engine consider unloading its model half a second later. A theme change is logged.
void handle_window_event(framework::App& app, framework::WindowEvent& event);

// Tracks whether the main page has loaded, and fits a main window that still waits
// for the pages to report ready.
void handle_page_load(framework::App& app, const framework::PageLoad& load);

// A page that began listening to an event: the agent panel's page is sent the latest
// response once it listens for "agent-response".
void handle_page_listen(framework::App& app, const framework::PageListen& listen);

// Gives the pages the heap no longer uses back to the system, on a thread of its own a
// moment later: after a burst of work that freed much (the start-up, a closed window).
void release_heap_soon(framework::App& app);

// Starts a thread that waits `delay`, then asks the speech engine whether to unload
// its model, giving `reason`. Returns at once.
void schedule_model_unload_probe(framework::App& app, std::string reason,
                                 std::chrono::milliseconds delay = std::chrono::milliseconds(500));

}  // namespace quillora::shell
