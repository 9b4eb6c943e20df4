// The operations on the windows the application asks for (show, hide, focus, place,
// size, maximise, drag) and what it asks about them and the screen (visibility, sizes,
// monitors, the pointer). Each runs on the main thread.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/gtk/main_thread.h"
#include "framework/gtk/window_host.h"
#include "framework/gtk/window_view.h"

namespace quillora::framework::gtk {

namespace {

// Physical values are the logical ones times the monitor's own whole-number scale, held at 1 or
// more: a 1280x720 monitor at x 1920 with scale 2 comes out as 2560x1440 at x 3840. The work area
// takes the same factor, so the two rectangles stay comparable.
Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  // GDK speaks in logical pixels; the monitor description is in physical ones.
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  m.width = geometry.width * scale;
  m.height = geometry.height * scale;
  m.work_x = work.x * scale;
  m.work_y = work.y * scale;
  m.work_width = work.width * scale;
  m.work_height = work.height * scale;
  m.scale_factor = scale;
  return m;
}

// Falls back to the first monitor because a display need not name a primary one; null is left for
// no display or no monitors at all. The monitor belongs to GDK, so callers must not unref it.
GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// with_view and is_visible take their error from here; inner_size and scale_factor build the same
// text themselves, so a change of wording has to be made there too.
Status no_window(const std::string& label) { return fail("no window labelled " + label); }

}  // namespace

bool WindowHost::exists(const std::string& label) {
  auto app = this->app();
  if (!app) return false;
  auto found = call_on_main<bool>(*app, [this, label]() -> Result<bool> { return find(label) != nullptr; });
  return found && *found;
}

// The lookup and fn run in one main-thread task, so no other main-thread work can remove the
// window between the two. The View pointer is good for that task only and must not be kept.
Status WindowHost::with_view(const std::string& label, std::function<Status(View*)> fn) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, label, fn = std::move(fn)]() -> Status {
    View* view = find(label);
    if (!view) return no_window(label);
    return fn(view);
  });
}

// act is a plain function pointer, which GTK calls and lambdas without captures both fit; an
// operation that needs arguments or may fail goes through with_view instead.
Status WindowHost::with_window(const std::string& label, void (*act)(GtkWidget* window)) {
  return with_view(label, [act](View* view) {
    act(view->window);
    return ok();
  });
}

Status WindowHost::show(const std::string& label) { return with_window(label, gtk_widget_show); }

Status WindowHost::hide(const std::string& label) { return with_window(label, gtk_widget_hide); }

// Presenting also shows a hidden window and restores a minimised one before it asks for the focus;
// raise_without_focus brings a window up without that request.
Status WindowHost::focus(const std::string& label) {
  return with_window(label, [](GtkWidget* window) { gtk_window_present(GTK_WINDOW(window)); });
}

Status WindowHost::center(const std::string& label) {
  return with_view(label, [](View* view) -> Status {
    GtkWindow* window = GTK_WINDOW(view->window);
    GdkMonitor* monitor = nullptr;
    // Only a realized window has a GdkWindow to locate; one never shown may have none and is
    // centred on the primary monitor.
    if (GdkWindow* gdk_window = gtk_widget_get_window(view->window))
      monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (!monitor) monitor = primary_gdk_monitor();
    if (!monitor) return fail("no monitor");
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // All in logical pixels. With a 1920x1040 work area at (0, 40), an 800x600 window goes to x
    // 560 and y 40 + 220 = 260. A window larger than the work area would get a negative offset;
    // the floor of zero starts it at the area's edge instead.
    gtk_window_move(window, work.x + std::max(0, (work.width - width) / 2), work.y + std::max(0, (work.height - height) / 2));
    return ok();
  });
}

Status WindowHost::set_size(const std::string& label, int width, int height) {
  return with_view(label, [width, height](View* view) -> Status {
    if (width < 1 || height < 1) return fail("a window size must be positive");
    if (view->fixed_size) {
      // A window the user cannot resize keeps the size the program gives it.
      GdkGeometry fixed{};
      fixed.min_width = fixed.max_width = width;
      fixed.min_height = fixed.max_height = height;
      // The hints go in before the resize, which GTK holds to the hints in force: for a window
      // fixed at 400x300, a resize to 500x350 made first would be held at 400x300.
      gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &fixed,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(view->window), width, height);
    return ok();
  });
}

Status WindowHost::set_min_size(const std::string& label, int width, int height) {
  return with_view(label, [width, height](View* view) -> Status {
    GdkGeometry geometry{};
    // Zero and negative sizes become 1 here, where set_size refuses them: 0 by 200 asks for a
    // minimum of 1 by 200.
    geometry.min_width = std::max(1, width);
    geometry.min_height = std::max(1, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return ok();
  });
}

// Reads the widget's own visible flag, so a minimised or covered window still counts as visible.
Result<bool> WindowHost::is_visible(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<bool>(*app, [this, label]() -> Result<bool> {
    View* view = find(label);
    if (!view) return tl::unexpected(no_window(label).error());
    return gtk_widget_get_visible(view->window) != FALSE;
  });
}

// Passes through request_close, while destroy takes the widget down directly; the two are not
// interchangeable.
Status WindowHost::close(const std::string& label) {
  return with_view(label, [this](View* view) {
    request_close(view);
    return ok();
  });
}

Status WindowHost::destroy(const std::string& label) { return with_window(label, gtk_widget_destroy); }

Status WindowHost::deiconify(const std::string& label) {
  return with_window(label, [](GtkWidget* window) { gtk_window_deiconify(GTK_WINDOW(window)); });
}

std::optional<Monitor> WindowHost::current_monitor(const std::string& label) {
  auto app = this->app();
  if (!app) return std::nullopt;
  // Two layers come back: the Result fails when the call itself does, the optional is empty when
  // there is no window or no monitor. The caller sees nullopt for either.
  auto found = call_on_main<std::optional<Monitor>>(*app, [this, label]() -> Result<std::optional<Monitor>> {
    View* view = find(label);
    if (!view) return std::optional<Monitor>();
    GdkWindow* gdk_window = gtk_widget_get_window(view->window);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window) : nullptr;
    if (!monitor) monitor = primary_gdk_monitor();
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
  return found ? *found : std::nullopt;
}

std::optional<Monitor> WindowHost::primary_monitor() {
  auto app = this->app();
  if (!app) return std::nullopt;
  auto found = call_on_main<std::optional<Monitor>>(*app, []() -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = primary_gdk_monitor();
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
  return found ? *found : std::nullopt;
}

Status WindowHost::move(const std::string& label, double x, double y) {
  return with_view(label, [x, y](View* view) {
    // The position is in logical pixels and is rounded to the nearest, halves away from zero: 10.5
    // gives 11 and -10.5 gives -11.
    gtk_window_move(GTK_WINDOW(view->window), static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)));
    return ok();
  });
}

Status WindowHost::move_physical(const std::string& label, int x, int y) {
  return with_view(label, [x, y](View* view) {
    // GTK places windows in its own (scaled) pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
    // Integer division drops the remainder towards zero: at scale 2, x 301 becomes 150 and x -301
    // becomes -150.
    gtk_window_move(GTK_WINDOW(view->window), x / scale, y / scale);
    return ok();
  });
}

Status WindowHost::raise_without_focus(const std::string& label) {
  return with_view(label, [](View* view) {
    // Shown and raised, never presented: presenting would ask for the focus.
    gtk_widget_show(view->window);
    // Showing a toplevel realizes it, so even a window shown for the first time has a GdkWindow to
    // raise here; before the show it might have none.
    if (GdkWindow* gdk_window = gtk_widget_get_window(view->window)) gdk_window_raise(gdk_window);
    return ok();
  });
}

Status WindowHost::minimize(const std::string& label) {
  return with_window(label, [](GtkWidget* window) { gtk_window_iconify(GTK_WINDOW(window)); });
}

Status WindowHost::toggle_maximize(const std::string& label) {
  return with_window(label, [](GtkWidget* widget) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  });
}

// Hands the move to the window manager from where the pointer is, with the primary
// button, as a press on a title bar does.
Status WindowHost::start_dragging(const std::string& label) {
  return with_view(label, [](View* view) -> Status {
    GdkDisplay* display = gtk_widget_get_display(view->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag with");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The drag expects coordinates relative to the root window, as the device position gives them.
    // The event time is GDK_CURRENT_TIME when no event is being handled.
    gtk_window_begin_move_drag(GTK_WINDOW(view->window), 1, x, y, gtk_get_current_event_time());
    return ok();
  });
}

Result<std::pair<int, int>> WindowHost::inner_size(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<std::pair<int, int>>(*app, [this, label]() -> Result<std::pair<int, int>> {
    View* view = find(label);
    if (!view) return fail("no window labelled " + label);
    const int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
    // The web view is measured when there is one, the window otherwise. Allocations are logical:
    // 800x600 at scale 2 is returned as 1600x1200.
    GtkWidget* content = view->web_view ? GTK_WIDGET(view->web_view) : view->window;
    const int width = gtk_widget_get_allocated_width(content);
    const int height = gtk_widget_get_allocated_height(content);
    return std::pair<int, int>(width * scale, height * scale);
  });
}

Result<double> WindowHost::scale_factor(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<double>(*app, [this, label]() -> Result<double> {
    View* view = find(label);
    if (!view) return fail("no window labelled " + label);
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(view->window)));
  });
}

std::optional<std::pair<double, double>> WindowHost::cursor_position() {
  auto app = this->app();
  if (!app) return std::nullopt;
  using Point = std::optional<std::pair<double, double>>;
  auto point = call_on_main<Point>(*app, []() -> Result<Point> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Point();
    GdkScreen* screen = nullptr;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // A pointer was found, so display is not null here. The scale is that of the monitor at the
    // pointer: (500, 300) at scale 2 is returned as (1000, 600).
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return Point(std::pair<double, double>(x * scale, y * scale));
  });
  return point ? *point : std::nullopt;
}

std::vector<Monitor> WindowHost::monitors() {
  auto app = this->app();
  if (!app) return {};
  auto found = call_on_main<std::vector<Monitor>>(*app, []() -> Result<std::vector<Monitor>> {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the loop does not run and the list is empty, which is also what a failed
    // call gives.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    return list;
  });
  return found ? *found : std::vector<Monitor>{};
}

}  // namespace quillora::framework::gtk
