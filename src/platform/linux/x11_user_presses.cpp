/*
 * Keeps a record of recent key and button presses, fed by XInput 2 raw events on a background
 * thread. watch_user_presses opens the display, selects the events and hands the connection and a
 * wake descriptor to the object, which closes both when destroyed. The thread reads events and
 * adds them to the record, and callers get a copy of it under the same mutex. Once the thread has
 * started, it alone uses the connection until the destructor has joined it.
 */
#include "platform/linux/x11_user_presses.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "core/log.h"
#include "platform/own_input.h"
#include "platform/press_record.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

namespace quillora::platform::linux_x11 {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::cursor_context";

class XInputUserPresses final : public UserPresses {
 public:
  XInputUserPresses(Display* display, int xi_opcode, int wake_fd)
      : display_(display), xi_opcode_(xi_opcode), wake_fd_(wake_fd) {
    // The modifier table is filled before the thread starts, so the thread can read it without the
    // lock.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (int code = min_code; code <= max_code && code < 256; ++code) {
      // Group 0, level 0: the key's plain keysym, whatever modifiers are held at this moment.
      const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
      modifier_[static_cast<size_t>(code)] = sym != NoSymbol && IsModifierKey(sym);
    }
    thread_ = std::thread([this] { run(); });
  }

  ~XInputUserPresses() override {
    // An eventfd takes writes of eight bytes, which are added to its counter and make it readable.
    const uint64_t one = 1;
    // The thread sleeps until the display or this descriptor has something: wake it to end.
    if (::write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
      log::warn(kTarget, "could not wake the press watcher to end it");
    // Join before closing anything: the thread may still be polling the descriptor or reading from
    // the display.
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    XCloseDisplay(display_);
  }

  std::deque<Press> presses() override {
    std::lock_guard lock(mutex_);
    return record_.presses();
  }

 private:
  // Sleeps without a timeout: the thread runs only when the display sends an event or the
  // destructor asks it to end. A display that went away ends it as well.
  void run() {
    for (;;) {
      // Xlib may already have moved events from the socket into its own queue, where poll cannot
      // see them, so the queue is emptied before each sleep.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      pollfd p[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::warn(kTarget, "the press watcher stopped: poll failed ({})", errno);
        return;
      }
      // Tested before the display, so a request to end is obeyed even while events keep arriving.
      if (p[1].revents != 0) return;
      if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        log::warn(kTarget, "the press watcher stopped: the X connection closed");
        return;
      }
    }
  }

  void handle(XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    // Only a successful call here has to be paired with XFreeEventData. The fields needed are
    // copied out first, because raw points into the data being freed.
    if (!XGetEventData(display_, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const auto code = static_cast<uint32_t>(raw->detail);
    const int type = event.xcookie.evtype;
    XFreeEventData(display_, &event.xcookie);
    PressRecord::Event kind;
    if (type == XI_RawKeyPress) {
      kind = PressRecord::Event::key_down;
    } else if (type == XI_RawKeyRelease) {
      kind = PressRecord::Event::key_up;
    } else if (type == XI_RawButtonPress) {
      kind = PressRecord::Event::button_down;
    } else {
      return;
    }
    // detail is a keycode for keys but a button number for buttons, so buttons never consult the
    // table. The mask keeps the index within its 256 entries.
    const bool modifier = kind != PressRecord::Event::button_down && modifier_[code & 0xffu];
    std::lock_guard lock(mutex_);
    // Releases and modifiers are passed on as well, and the record decides what to keep. Whether
    // input is our own is asked when the event is handled, not when it was made.
    record_.on_event(kind, code, modifier, own_input_in_flight(), std::chrono::steady_clock::now());
  }

  Display* display_;
  int xi_opcode_;
  int wake_fd_;
  std::array<bool, 256> modifier_{};
  std::mutex mutex_;
  PressRecord record_;
  std::thread thread_;
};

}  // namespace

// Each failure after the display is opened closes it before returning null, and callers must
// expect null.
std::unique_ptr<UserPresses> watch_user_presses() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    log::warn(kTarget, "no X display to watch the user's presses: dictations into programs whose text cannot be read "
              "are not spaced from the one before");
    return nullptr;
  }
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  // major and minor go in as the version we support and come back as the server's, so they need
  // their starting values.
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    log::warn(kTarget, "the X display has no XInput 2: dictations into programs whose text cannot be read are not "
              "spaced from the one before");
    XCloseDisplay(display);
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // Xlib buffers requests; flushing sends the selection now, so presses are reported from here on.
  XFlush(display);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    log::warn(kTarget, "no descriptor to wake the press watcher with: dictations into programs whose text cannot be "
              "read are not spaced from the one before");
    XCloseDisplay(display);
    return nullptr;
  }
  // From here the object owns both the display and the descriptor.
  return std::make_unique<XInputUserPresses>(display, opcode, wake_fd);
}

}  // namespace quillora::platform::linux_x11
