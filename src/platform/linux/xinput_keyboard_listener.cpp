// The keyboard hook on X11: XInput2 raw key and button events of the root window on one
// connection of its own (they reach every client that selected them, whoever has the
// focus or a grab, except the grabbing client itself), and synchronous passive key
// grabs of the active hotkeys on a second connection, each grabbed press kept or
// replayed to the focused window.
#include "platform/keyboard_listener.h"
#include "platform/linux/x11_keysyms.h"
#include "platform/own_input.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Xlib after our headers: it defines macros (Status, Bool) that would clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quillora::platform {

namespace {

// Xlib's error handler is one per process and GTK installs its own; ours swallows the
// errors of our listener connections (a grab another client holds gives BadAccess) and
// hands every other error to the handler it replaced.
std::mutex g_displays_mutex;
std::set<Display*> g_listener_displays;
XErrorHandler g_previous_handler = nullptr;

int listener_error_handler(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(g_displays_mutex);
    if (g_listener_displays.count(display)) return 0;
  }
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(listener_error_handler); });
}

// The lock masks a grab is repeated with, so that CapsLock and NumLock do not defeat it.
constexpr std::array<unsigned int, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned int grab_mask(Modifiers m) {
  unsigned int mask = 0;
  if (m.has(Modifiers::CTRL)) mask |= ControlMask;
  if (m.has(Modifiers::SHIFT)) mask |= ShiftMask;
  if (m.has(Modifiers::OPT)) mask |= Mod1Mask;
  if (m.has(Modifiers::CMD)) mask |= Mod4Mask;
  return mask;
}

class XInputKeyboardListener final : public KeyboardListener {
 public:
  XInputKeyboardListener(Display* display, Display* grabs, int xi_opcode, std::shared_ptr<ActiveHotkeys> active)
      : display_(display), grab_display_(grabs), xi_opcode_(xi_opcode), active_(std::move(active)) {
    for (int code = 0; code < 256; ++code) {
      KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
      if (sym != NoSymbol) meanings_[static_cast<size_t>(code)] = x11::keysym_meaning(sym);
    }
    tell_held_keys();
  }

  void start() { thread_ = std::thread([this] { run(); }); }

  ~XInputKeyboardListener() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    channel_.close();
  }

  KeyboardEventChannel::Received receive_for(std::chrono::milliseconds timeout) override {
    return channel_.receive_for(timeout);
  }

 private:
  void run() {
    while (running_) {
      sync_grabs();
      drain_raw();
      while (XPending(grab_display_) > 0) {
        XEvent event;
        XNextEvent(grab_display_, &event);
        // The raw events written before this press carry the modifiers it was made with.
        drain_raw();
        if (event.type == KeyPress) decide(event);
      }
      pollfd p[2] = {{ConnectionNumber(display_), POLLIN, 0}, {ConnectionNumber(grab_display_), POLLIN, 0}};
      ::poll(p, 2, 10);
    }
    ungrab_all();
    XSync(grab_display_, False);
    {
      std::lock_guard lock(g_displays_mutex);
      g_listener_displays.erase(display_);
      g_listener_displays.erase(grab_display_);
    }
    XCloseDisplay(grab_display_);
    XCloseDisplay(display_);
    channel_.close();
  }

  // The keys already down, from the server's key map: the modifiers become the held set
  // (their release is then seen as one), and each main key is told as held at the start.
  // Raw events the server sent before the map was taken are read afterwards; they only
  // set again what the map already shows.
  void tell_held_keys() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    auto down = [&](unsigned code) { return (keys[code / 8] & (1 << (code % 8))) != 0 && meanings_[code]; };
    for (unsigned code = 0; code < 256; ++code)
      if (down(code)) held_.bits |= meanings_[code]->modifier_bit;
    for (unsigned code = 0; code < 256; ++code)
      if (down(code) && !meanings_[code]->modifier_bit && meanings_[code]->key)
        channel_.send(KeyboardEvent{KeyboardEventKind::KeyChanged, 0, held_, true, meanings_[code]->key, true});
  }

  void drain_raw() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  void decide(XEvent& event) {
    {
      // A grabbed press has frozen the keyboard: keep it from the focused window or replay it.
      const auto& meaning = meanings_[event.xkey.keycode & 0xff];
      bool block = !own_input_in_flight() && meaning && meaning->key &&
                   is_hotkey_blocked(active_.get(), held_, meaning->key);
      XAllowEvents(grab_display_, block ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
      XFlush(grab_display_);
    }
  }

  void handle(XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(display_, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    switch (event.xcookie.evtype) {
      case XI_RawKeyPress: key_transition(static_cast<unsigned>(raw->detail), true); break;
      case XI_RawKeyRelease: key_transition(static_cast<unsigned>(raw->detail), false); break;
      case XI_RawButtonPress: button_transition(static_cast<unsigned>(raw->detail), true); break;
      case XI_RawButtonRelease: button_transition(static_cast<unsigned>(raw->detail), false); break;
      default: break;
    }
    XFreeEventData(display_, &event.xcookie);
  }

  void key_transition(unsigned keycode, bool down) {
    const auto& meaning = meanings_[keycode & 0xff];
    if (!meaning) return;
    // The held set follows every transition, our own injected ones included; only the
    // reporting skips what the application sends itself.
    const bool own = own_input_in_flight();
    if (meaning->modifier_bit) {
      Modifiers next(down ? (held_.bits | meaning->modifier_bit) : (held_.bits & ~meaning->modifier_bit));
      if (next == held_) return;
      held_ = next;
      if (own) return;
      channel_.send(KeyboardEvent{KeyboardEventKind::ModifierChanged, meaning->modifier_bit, held_, down, std::nullopt});
      return;
    }
    if (own) return;
    channel_.send(KeyboardEvent{KeyboardEventKind::KeyChanged, 0, held_, down, meaning->key});
  }

  void button_transition(unsigned button, bool down) {
    auto key = x11::button_key(button);
    if (!key) return;
    if ((*key == Key::MouseLeft || *key == Key::MouseRight) && held_.empty()) return;
    if (own_input_in_flight()) return;
    channel_.send(KeyboardEvent{KeyboardEventKind::KeyChanged, 0, held_, down, key});
  }

  struct Grab {
    KeyCode code;
    unsigned int mask;
    auto operator<=>(const Grab&) const = default;
  };

  // Follows the owner's set: grabs what was added, releases what was removed.
  void sync_grabs() {
    if (!active_) return;
    uint64_t generation = active_->generation.load();
    if (generation == grabbed_generation_) return;
    grabbed_generation_ = generation;
    std::set<Grab> wanted;
    {
      std::lock_guard lock(active_->mutex);
      for (const auto& h : active_->hotkeys) {
        if (!h.key || is_mouse_button(*h.key)) continue;
        auto sym = x11::keysym_of_key(*h.key);
        if (!sym) continue;
        KeyCode code = XKeysymToKeycode(grab_display_, *sym);
        if (code == 0) continue;
        unsigned int mask = grab_mask(h.modifiers);
        wanted.insert({code, mask});
        // AltGr alone sets the fifth modifier on most layouts rather than Alt's.
        if ((h.modifiers.bits & Modifiers::OPT) == Modifiers::OPT_RIGHT)
          wanted.insert({code, (mask & ~static_cast<unsigned>(Mod1Mask)) | Mod5Mask});
      }
    }
    Window root = DefaultRootWindow(grab_display_);
    for (const auto& g : grabs_)
      if (!wanted.count(g))
        for (unsigned lock : kLockVariants) XUngrabKey(grab_display_, g.code, g.mask | lock, root);
    for (const auto& g : wanted)
      if (!grabs_.count(g))
        for (unsigned lock : kLockVariants)
          XGrabKey(grab_display_, g.code, g.mask | lock, root, False, GrabModeAsync, GrabModeSync);
    grabs_ = std::move(wanted);
    XSync(grab_display_, False);
  }

  void ungrab_all() {
    Window root = DefaultRootWindow(grab_display_);
    for (const auto& g : grabs_)
      for (unsigned lock : kLockVariants) XUngrabKey(grab_display_, g.code, g.mask | lock, root);
    grabs_.clear();
  }

  Display* display_;       // raw events
  Display* grab_display_;  // key grabs and the grabbed presses
  int xi_opcode_;
  std::shared_ptr<ActiveHotkeys> active_;
  std::array<std::optional<x11::KeysymMeaning>, 256> meanings_{};
  Modifiers held_;
  std::set<Grab> grabs_;
  uint64_t grabbed_generation_ = UINT64_MAX;
  std::atomic<bool> running_{true};
  KeyboardEventChannel channel_;
  std::thread thread_;
};

HotkeyResult<std::unique_ptr<KeyboardListener>> make_xinput_listener(std::shared_ptr<ActiveHotkeys> active) {
  install_error_handler();
  Display* display = XOpenDisplay(nullptr);
  Display* grabs = display ? XOpenDisplay(nullptr) : nullptr;
  if (!grabs) {
    if (display) XCloseDisplay(display);
    return tl::unexpected(HotkeyError::io("global shortcuts need an X11 display, and none could be opened"));
  }
  {
    std::lock_guard lock(g_displays_mutex);
    g_listener_displays.insert(display);
    g_listener_displays.insert(grabs);
  }
  auto close = [&](std::string why) {
    {
      std::lock_guard lock(g_displays_mutex);
      g_listener_displays.erase(display);
      g_listener_displays.erase(grabs);
    }
    XCloseDisplay(grabs);
    XCloseDisplay(display);
    return tl::unexpected(HotkeyError::io(std::move(why)));
  };
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
    return close("the X server has no XInput extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return close("the X server's XInput is older than 2.1");
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  auto listener = std::make_unique<XInputKeyboardListener>(display, grabs, opcode, std::move(active));
  try {
    listener->start();
  } catch (const std::system_error& e) {
    // The destructor closes nothing without a thread; the display is ours to close.
    return close(e.what());
  }
  return std::unique_ptr<KeyboardListener>(std::move(listener));
}

}  // namespace

KeyboardListenerFactory system_keyboard_listener_factory() { return make_xinput_listener; }

}  // namespace quillora::platform
