// The desktop side of bench/footprint: what a panel and a user would do, with the
// moments printed on the monotonic clock (the clock Python's time.monotonic() reads).
//
//   footprint_probe tray-host             a minimal StatusNotifierWatcher on the session
//                                         bus; prints "tray <seconds>" when an item registers
//   footprint_probe wait-window TITLE S   waits up to S seconds for a viewable top-level
//                                         window titled TITLE; prints "mapped <seconds>",
//                                         then "painted <seconds>" once it shows content
//   footprint_probe close-window TITLE    asks that window to close, as a window manager does
//   footprint_probe keys down|up          presses or releases Ctrl+Space with XTest
#include <time.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <gio/gio.h>

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "test_support/status_notifier_watcher.h"

namespace {

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr const char* kWatcherXml = quillora::test_support::kStatusNotifierWatcherXml;

std::string g_item;

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // Once per item: a program started again in the same session registers a new one.
    std::string item = service && service[0] == '/' ? std::string(sender) + service : (service ? service : "");
    if (item != g_item) {
      std::printf("tray %.6f\n", now_seconds());
      std::fflush(stdout);
    }
    g_item = std::move(item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const gchar* items[] = {g_item.empty() ? nullptr : g_item.c_str(), nullptr};
  return g_variant_new_strv(items, -1);
}

int tray_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "?");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 reply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  if (reply != 1) {
    std::fprintf(stderr, "cannot own the watcher's name\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // until the script ends us
  return 0;
}

// The top-level window titled `title` that is viewable, or 0.
Window find_viewable(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
      return window;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_viewable(display, children[i], title);
  if (children) XFree(children);
  return found;
}

int with_display(int (*fn)(Display*, int, char**), int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // Windows come and go while the tree is read: no reason to end.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int status = fn(display, argc, argv);
  XCloseDisplay(display);
  return status;
}

// Whether the window shows content: a page's text and controls draw in many colours,
// an empty window or a page's bare background in one or two.
bool shows_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < attributes.height && colours.size() < 8; y += 2)
    for (int x = 0; x < attributes.width && colours.size() < 8; x += 2) colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colours.size() >= 8;
}

int wait_window(Display* display, int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string title = argv[2];
  const double end = now_seconds() + std::strtod(argv[3], nullptr);
  Window window = 0;
  while (!window && now_seconds() < end) {
    window = find_viewable(display, DefaultRootWindow(display), title);
    if (window) {
      std::printf("mapped %.6f\n", now_seconds());
      std::fflush(stdout);
      break;
    }
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  if (!window) return 1;
  // Then the first paint of its page (mapped is the answer; a page never drawn prints no
  // second line).
  while (now_seconds() < end) {
    if (shows_content(display, window)) {
      std::printf("painted %.6f\n", now_seconds());
      break;
    }
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return 0;
}

int close_window(Display* display, int argc, char** argv) {
  if (argc < 3) return 2;
  const Window window = find_viewable(display, DefaultRootWindow(display), argv[2]);
  if (!window) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

int keys(Display* display, int argc, char** argv) {
  if (argc < 3) return 2;
  const bool down = std::strcmp(argv[2], "down") == 0;
  const KeySym order[] = {XK_Control_L, XK_space};
  for (int i = 0; i < 2; ++i) {
    const KeySym key = down ? order[i] : order[1 - i];
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
  }
  XFlush(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "tray-host") return tray_host();
  if (command == "wait-window") return with_display(wait_window, argc, argv);
  if (command == "close-window") return with_display(close_window, argc, argv);
  if (command == "keys") return with_display(keys, argc, argv);
  std::fprintf(stderr, "usage: footprint_probe tray-host | wait-window TITLE SECONDS | close-window TITLE | keys down|up\n");
  return 2;
}
