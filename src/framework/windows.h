#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillora::framework {

// What a window is made with. Sizes are logical pixels.
struct WindowConfig {
  std::string label = {};
  std::string page = {};  // the page path on the app origin, "/desktop/index.html"
  std::string title = {};
  int width = 800;
  int height = 600;
  std::optional<int> min_width = {};
  std::optional<int> min_height = {};
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool visible = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool center = false;
  // Off: the window never takes the keyboard focus, not even when clicked.
  bool accept_focus = true;
};

// A panel above the other windows: fixed size, no frame, no taskbar entry, transparent,
// hidden until shown and not focused when shown.
inline WindowConfig floating_panel_config(std::string label, std::string page, std::string title, int width,
                                          int height) {
  return WindowConfig{.label = std::move(label),
                      .page = std::move(page),
                      .title = std::move(title),
                      .width = width,
                      .height = height,
                      .resizable = false,
                      .maximizable = false,
                      .decorations = false,
                      .visible = false,
                      .transparent = true,
                      .always_on_top = true,
                      .skip_taskbar = true,
                      .focus = false};
}

// One monitor; positions and sizes in physical pixels.
struct Monitor {
  std::string name = {};
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale_factor = 1.0;

  // Whether the physical point lies on the monitor.
  bool contains(int px, int py) const {
    return px >= x && py >= y && static_cast<int64_t>(px) < static_cast<int64_t>(x) + width &&
           static_cast<int64_t>(py) < static_cast<int64_t>(y) + height;
  }
};

// The application's windows by label. Every operation may be called from any thread;
// the host runs it on the main thread. An unknown label is an error.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual Status create(const WindowConfig& config) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status center(const std::string& label) = 0;
  virtual Status set_size(const std::string& label, int width, int height) = 0;
  virtual Status set_min_size(const std::string& label, int width, int height) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  // Asks the window to close: the window-event handler sees the request and may prevent it.
  virtual Status close(const std::string& label) = 0;
  // Closes and releases the window without asking the handler.
  virtual Status destroy(const std::string& label) = 0;
  virtual std::optional<Monitor> current_monitor(const std::string& label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Moves the window's top-left corner to a logical position.
  virtual Status move(const std::string& label, double x, double y) {
    (void)x, (void)y;
    return fail("moving " + label + " is not supported");
  }
  // Shows the window above the others without activating it: the focus stays where it is.
  virtual Status raise_without_focus(const std::string& label) { return show(label); }
  // The mouse pointer in physical pixels; none without a pointer.
  virtual std::optional<std::pair<double, double>> cursor_position() { return std::nullopt; }
  // Restores a minimised (iconified) window.
  virtual Status deiconify(const std::string& label) = 0;
  // Minimises (iconifies) the window.
  virtual Status minimize(const std::string& label) { return fail("minimising " + label + " is not supported"); }
  // Maximises the window, or restores it when it is maximised.
  virtual Status toggle_maximize(const std::string& label) {
    return fail("maximising " + label + " is not supported");
  }
  // Starts moving the window with the pointer, as a press on its title bar would.
  virtual Status start_dragging(const std::string& label) {
    return fail("dragging " + label + " is not supported");
  }
  // The size of the window's content in physical pixels.
  virtual Result<std::pair<int, int>> inner_size(const std::string& label) {
    return fail("the size of " + label + " is not known");
  }
  // Physical pixels per logical pixel for the window.
  virtual Result<double> scale_factor(const std::string& label) {
    return fail("the scale of " + label + " is not known");
  }
  // Moves the window's top-left corner to a position in physical pixels.
  virtual Status move_physical(const std::string& label, int x, int y) {
    (void)x, (void)y;
    return fail("moving " + label + " is not supported");
  }
  // A window will be made soon: the host may start preparing what its first window
  // needs (the web engine) on a thread of its own. Changes nothing that can be seen.
  virtual void prepare_first_window() {}
};

}  // namespace quillora::framework
