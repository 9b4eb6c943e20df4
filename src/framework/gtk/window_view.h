#pragma once

// What the window host's sources share about one window: its GTK window, its web view
// and the state of its page. Only the host's own sources include it (window_host.cpp,
// web_view.cpp, view_bridge.cpp, window_operations.cpp).

#include <chrono>
#include <string>
#include <string_view>

#include "framework/gtk/window_host.h"

namespace quillora::framework::gtk {

inline constexpr std::string_view kWindowsLog = "quillora_app_lib::framework::windows";

struct WindowHost::View {
  WindowHost* host = nullptr;
  std::string label;
  std::string bridge_token;  // known to this view's top-frame script only
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool started_process = false;  // made unrelated: the web process the others share
  bool fixed_size = false;       // not resizable: its size is held by geometry hints
  // Reloads after its web process ended, counted within the last minute.
  int reloads = 0;
  std::chrono::steady_clock::time_point first_reload;
  // The page's address while its load waits for the view's first size (see attach_web_view).
  std::string pending_uri;
  unsigned long allocated_handler = 0;
  // The first load of the page, on the monotonic clock (seconds; 0: not yet).
  struct Timeline {
    double engine = 0, made = 0, asked = 0, started = 0, committed = 0;
    bool told = false;
  } timeline;
};

}  // namespace quillora::framework::gtk
