#pragma once

#include <functional>

#include "framework/app.h"

namespace quillora::test_support {

// How run_desktop_app builds its application.
struct DesktopAppSetup {
  // The compiled pages and the GTK window host; off: an application without windows.
  bool windows = true;
  // Called on the builder before the application is built: facilities, handlers.
  std::function<void(framework::AppBuilder&)> prepare = {};
};

// Runs `body` on a worker thread while an application runs its loop on this thread (on
// GLib's default context, which GTK uses), then ends the loop with code 0; expects the
// loop to end with 0. A body may end the loop itself first, with a code of its own.
void run_desktop_app(const std::function<void(framework::App&)>& body, const DesktopAppSetup& setup = {});

}  // namespace quillora::test_support
