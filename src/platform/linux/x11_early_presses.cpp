// The early press watch on X11: XInput 2 raw key events of every master device on a
// connection of its own (they reach every client that selected them, whoever holds the
// focus or a grab), read on a thread that sleeps in poll() until the display or the
// stop's eventfd has something. The keys already held as it begins come from the
// server's key map.
#include "platform/early_presses.h"
#include "platform/linux/x11_keysyms.h"
#include "platform/linux/x11_services.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quillora::platform::linux_x11 {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::early_presses";

class XInputEarlyPresses final : public EarlyPresses {
 public:
  XInputEarlyPresses(Display* display, int xi_opcode, int wake_fd)
      : display_(display), xi_opcode_(xi_opcode), wake_fd_(wake_fd), since_(std::chrono::steady_clock::now()) {
    for (int code = 0; code < 256; ++code) {
      const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
      if (sym != NoSymbol) meanings_[static_cast<size_t>(code)] = x11::keysym_meaning(sym);
    }
    // What is held already: the modifiers first, so that a main key held with them
    // carries them.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const auto since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_.time_since_epoch()).count();
    const KeyEventTime held_since = static_cast<uint32_t>(since_ms);
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned code = 0; code < 256; ++code) {
        if ((keys[code / 8] & (1 << (code % 8))) == 0 || !meanings_[code]) continue;
        const auto& meaning = *meanings_[code];
        if ((pass == 0) == (meaning.modifier_bit != 0))
          record_.on_key(meaning.key, meaning.modifier_bit, true, since_, held_since, true);
      }
    thread_ = std::thread([this] { run(); });
  }

  ~XInputEarlyPresses() override {
    stop();
    ::close(wake_fd_);
  }

  std::vector<EarlyPress> presses() override {
    std::lock_guard lock(mutex_);
    return record_.presses();
  }

  EarlyTime since() const override { return since_; }

  bool watching() override {
    std::lock_guard lock(mutex_);
    return !ended_;
  }

  void stop() override {
    std::lock_guard lock(stop_mutex_);
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
      log::warn(kTarget, "could not wake the early press watch to end it");
    thread_.join();
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  void run() {
    struct Ended {
      XInputEarlyPresses& self;
      ~Ended() {
        std::lock_guard lock(self.mutex_);
        self.ended_ = true;
      }
    } ended{*this};
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      pollfd p[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    }
  }

  void handle(XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(display_, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const auto code = static_cast<unsigned>(raw->detail) & 0xffu;
    const auto time = static_cast<uint32_t>(raw->time);
    const int type = event.xcookie.evtype;
    XFreeEventData(display_, &event.xcookie);
    if ((type != XI_RawKeyPress && type != XI_RawKeyRelease) || !meanings_[code]) return;
    const auto& meaning = *meanings_[code];
    std::lock_guard lock(mutex_);
    record_.on_key(meaning.key, meaning.modifier_bit, type == XI_RawKeyPress, std::chrono::steady_clock::now(), time);
  }

  Display* display_;
  int xi_opcode_;
  int wake_fd_;
  const EarlyTime since_;
  std::array<std::optional<x11::KeysymMeaning>, 256> meanings_{};
  std::mutex mutex_;
  EarlyPressRecord record_;
  bool ended_ = false;
  std::mutex stop_mutex_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<EarlyPresses> watch_early_presses() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    XCloseDisplay(display);
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    XCloseDisplay(display);
    return nullptr;
  }
  try {
    return std::make_shared<XInputEarlyPresses>(display, opcode, wake_fd);
  } catch (const std::system_error&) {
    ::close(wake_fd);
    XCloseDisplay(display);
    return nullptr;
  }
}

}  // namespace quillora::platform::linux_x11
