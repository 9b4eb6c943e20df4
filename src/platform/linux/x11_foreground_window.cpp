// The active window through XCB, which reports errors per request: a window that
// vanishes between two requests is an empty reply, never a process-wide error handler.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x11_services.h"
#include "platform/pseudo_terminal.h"

namespace quillora::platform::linux_x11 {

namespace {

struct Atoms {
  xcb_atom_t net_active_window = XCB_ATOM_NONE;
  xcb_atom_t net_supporting_wm_check = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The property's bytes, none when it is missing, of another type or unreadable.
std::optional<std::string> property_bytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1 << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::string> out;
  if (reply->type == type && reply->format != 0) {
    const int length = xcb_get_property_value_length(reply);
    out = std::string(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<size_t>(length));
  }
  std::free(reply);
  return out;
}

std::optional<uint32_t> property_u32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto bytes = property_bytes(c, window, property, type);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, bytes->data(), 4);
  return value;
}

// The top-level window holding `window`: the child of the root on the way up.
xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root) return window;
    window = parent;
  }
  return XCB_WINDOW_NONE;
}

// The files of a window's owner in /proc: unreadable ones (the process is gone, or it
// is another user's) give nothing.
OwnerProcessFiles proc_files() {
  OwnerProcessFiles files;
  files.executable_link = [](uint32_t pid) -> std::optional<std::string> {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    return target.string();
  };
  files.command_line = [](uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    // The interpreter's options and its script come first: 64 KiB at most are read.
    std::string bytes(size_t{1} << 16, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
  };
  files.holds_pseudo_terminal = [](uint32_t pid) { return holds_pseudo_terminal(pid); };
  return files;
}

class X11ForegroundWindow final : public ForegroundWindow {
 public:
  ~X11ForegroundWindow() override {
    if (connection_) xcb_disconnect(connection_);
  }

  std::optional<uint64_t> active_window_id() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return std::nullopt;
    xcb_window_t window = active_window();
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    return window;
  }

  ForegroundReading read() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return {};
    xcb_window_t window = active_window();
    if (window == XCB_WINDOW_NONE) return {};
    WindowProperties properties;
    properties.net_wm_name = property_bytes(connection_, window, atoms_.net_wm_name, atoms_.utf8_string);
    // WM_NAME only stands in for a missing or empty _NET_WM_NAME.
    if (!properties.net_wm_name || properties.net_wm_name->empty())
      properties.wm_name = property_bytes(connection_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    properties.net_wm_pid = property_bytes(connection_, window, atoms_.net_wm_pid, XCB_ATOM_CARDINAL);
    properties.wm_class = property_bytes(connection_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    static const OwnerProcessFiles owner = proc_files();
    return reading_of_window(properties, owner);
  }

 private:
  bool connect() {
    if (connection_ && !xcb_connection_has_error(connection_)) return true;
    if (connection_) xcb_disconnect(connection_);
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (!connection_ || xcb_connection_has_error(connection_)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root_ = it.data->root;
    atoms_.net_active_window = intern(connection_, "_NET_ACTIVE_WINDOW");
    atoms_.net_supporting_wm_check = intern(connection_, "_NET_SUPPORTING_WM_CHECK");
    atoms_.net_wm_name = intern(connection_, "_NET_WM_NAME");
    atoms_.utf8_string = intern(connection_, "UTF8_STRING");
    atoms_.net_wm_pid = intern(connection_, "_NET_WM_PID");
    return true;
  }

  // Whether a window manager is there to keep _NET_ACTIVE_WINDOW: the root's
  // _NET_SUPPORTING_WM_CHECK names a window that still exists and names itself the same
  // way. The root's properties outlive the manager that set them: one that died (killed,
  // crashed) leaves them naming a window the server has destroyed with it.
  bool window_manager_answers() {
    auto check = property_u32(connection_, root_, atoms_.net_supporting_wm_check, XCB_ATOM_WINDOW);
    if (!check || *check == XCB_WINDOW_NONE) return false;
    auto own = property_u32(connection_, static_cast<xcb_window_t>(*check), atoms_.net_supporting_wm_check,
                            XCB_ATOM_WINDOW);
    return own && *own == *check;
  }

  xcb_window_t active_window() {
    if (window_manager_answers()) {
      if (auto active = property_u32(connection_, root_, atoms_.net_active_window, XCB_ATOM_WINDOW))
        return static_cast<xcb_window_t>(*active);
    }
    // No live window manager keeps _NET_ACTIVE_WINDOW: the input focus's top-level window.
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    if (!focus) return XCB_WINDOW_NONE;
    xcb_window_t window = focus->focus;
    std::free(focus);
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) return XCB_WINDOW_NONE;
    return top_level_of(connection_, window, root_);
  }

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  Atoms atoms_;
};

}  // namespace

std::shared_ptr<ForegroundWindow> make_x11_foreground_window() { return std::make_shared<X11ForegroundWindow>(); }

}  // namespace quillora::platform::linux_x11
