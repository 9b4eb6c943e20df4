/*
 * Takes key combinations from the whole X11 session by grabbing them on the root window, and runs
 * a handler when one goes down or up. A GDK filter on the root window receives the grabbed keys,
 * matches them against the table of registered shortcuts and calls the handler found.
 * Registration, removal and queries hop to the main thread, where the filter runs too, so the
 * table needs no lock. The facility publishes the object at start when the display is X11; its
 * stop must come before the display closes, to take back the filter and the grabs.
 */
#include "framework/gtk/x11_global_shortcuts.h"

#include <array>
#include <chrono>
#include <unordered_map>

#include "core/log.h"
#include "framework/global_shortcuts.h"
#include "framework/gtk/main_thread.h"
#include "platform/early_presses.h"
#include "platform/linux/x11_keysyms.h"
#include "platform/own_input.h"

// Xlib after our headers; its Status macro would hide ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

namespace quillora::framework::gtk {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::framework::global_shortcut";
// A grab matches the modifier state exactly, so with Caps Lock or Num Lock (by custom Mod2) on, a
// single grab would miss. Ctrl+Shift, mask 5, is therefore grabbed as 5, 7, 21 and 23.
constexpr std::array<unsigned int, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kKindMasks = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// The result must stay within kKindMasks: key_event reduces the event's state to those bits before
// comparing, so a bit outside them could never match.
unsigned int grab_mask(platform::Modifiers m) {
  unsigned int mask = 0;
  if (m.has(platform::Modifiers::CTRL)) mask |= ControlMask;
  if (m.has(platform::Modifiers::SHIFT)) mask |= ShiftMask;
  if (m.has(platform::Modifiers::OPT)) mask |= Mod1Mask;
  if (m.has(platform::Modifiers::CMD)) mask |= Mod4Mask;
  return mask;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(std::weak_ptr<App> app, GdkDisplay* display) : app_(std::move(app)), display_(display) {
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display_);
    root_ = gdk_get_default_root_window();
    // One press per physical press: a held key repeats presses without releases.
    XkbSetDetectableAutoRepeat(xdisplay_, True, nullptr);
    // GDK keeps a raw pointer to this object, so shutdown has to remove the filter before the
    // object goes.
    gdk_window_add_filter(root_, &X11GlobalShortcuts::filter, this);
  }

  // On the main thread, before the display goes.
  void shutdown() {
    // root_ doubles as the running flag: null makes a second shutdown do nothing and
    // register_shortcut refuse.
    if (!root_) return;
    gdk_window_remove_filter(root_, &X11GlobalShortcuts::filter, this);
    for (auto& [hotkey, entry] : entries_) ungrab(entry);
    entries_.clear();
    // Xlib only queues the ungrabs; the flush sends them now.
    XFlush(xdisplay_);
    root_ = nullptr;
  }

  bool is_registered(const platform::Hotkey& s) override {
    // The lambdas here and below capture by reference, which relies on the main-thread call
    // returning only after they have run.
    auto result = on_main<bool>([&]() -> Result<bool> { return entries_.count(s) > 0; });
    return result && *result;
  }

  Status register_shortcut(const platform::Hotkey& s, GlobalShortcutHandler handler) override {
    return on_main_status([&]() -> Status {
      if (!root_) return fail("the global-shortcut facility has stopped");
      if (entries_.count(s)) return fail("HotKey already registered");
      if (!s.key) return fail(std::string(kMainKeyRequired));
      auto sym = platform::x11::keysym_of_key(*s.key);
      KeyCode code = sym ? XKeysymToKeycode(xdisplay_, *sym) : 0;
      if (code == 0) return fail("the keyboard has no key for this shortcut");
      Entry entry{code, grab_mask(s.modifiers), std::move(handler), false, std::chrono::steady_clock::now(), false};
      gdk_x11_display_error_trap_push(display_);
      for (unsigned lock : kLockVariants)
        XGrabKey(xdisplay_, entry.code, entry.mask | lock, GDK_WINDOW_XID(root_), False, GrabModeAsync,
                 GrabModeAsync);
      // A refused grab comes back later as an X error, not as a return value. The round trip
      // brings it in while the trap is still set; untrapped, it would end the program.
      XSync(xdisplay_, False);
      if (int error = gdk_x11_display_error_trap_pop(display_); error != 0) {
        // Some of the four grabs may have succeeded, so all are released; otherwise a combination
        // without an entry would stay taken from other programs.
        gdk_x11_display_error_trap_push(display_);
        ungrab(entry);
        gdk_x11_display_error_trap_pop_ignored(display_);
        return fail("the X server refused the key grab (another program holds this combination)");
      }
      entries_.emplace(s, std::move(entry));
      return ok();
    });
  }

  Status unregister_shortcut(const platform::Hotkey& s) override {
    return on_main_status([&]() -> Status {
      auto it = entries_.find(s);
      // An unknown shortcut counts as success. This also covers calls after shutdown, when the
      // table is empty and root_ is null.
      if (it == entries_.end()) return ok();
      gdk_x11_display_error_trap_push(display_);
      ungrab(it->second);
      XSync(xdisplay_, False);
      gdk_x11_display_error_trap_pop_ignored(display_);
      entries_.erase(it);
      return ok();
    });
  }

 private:
  struct Entry {
    KeyCode code;
    unsigned int mask;
    GlobalShortcutHandler handler;
    bool pressed;
    std::chrono::steady_clock::time_point registered_at;
    bool pressed_since_registered;
  };

  // A key held down from before its grab existed reaches the grab only with its
  // repeats: the first press the grab takes is that press, which went down when the
  // start-up's early watch saw it (while the watch still runs, a press it shows held is
  // held now).
  Time press_time(const platform::Hotkey& hotkey, Entry& entry, Time repeat) {
    if (entry.pressed_since_registered) return repeat;
    // Set before the lookup, so the early watch is consulted for the first press only, whether or
    // not it knows of one.
    entry.pressed_since_registered = true;
    auto app = app_.lock();
    auto early = app ? app->state<platform::EarlyPresses>() : nullptr;
    if (!early || !early->watching()) return repeat;
    auto press = platform::press_before(early->presses(), hotkey, entry.registered_at);
    if (!press || press->up || !press->down_time) return repeat;
    log::info(kTarget, "the shortcut's key was held from before its grab: its press is taken from its key-down, "
              "{} ms before this repeat", static_cast<uint32_t>(repeat) - *press->down_time);
    return *press->down_time;
  }

  template <typename T>
  Result<T> on_main(std::function<Result<T>()> fn) {
    auto app = app_.lock();
    if (!app) return fail("the application has ended");
    return call_on_main<T>(*app, std::move(fn));
  }
  Status on_main_status(std::function<Status()> fn) {
    auto app = app_.lock();
    if (!app) return fail("the application has ended");
    return call_on_main_status(*app, std::move(fn));
  }

  void ungrab(const Entry& entry) {
    for (unsigned lock : kLockVariants) XUngrabKey(xdisplay_, entry.code, entry.mask | lock, GDK_WINDOW_XID(root_));
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    return self->key_event(event->xkey, event->type == KeyPress) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  // True when the event belonged to one of our shortcuts.
  bool key_event(const XKeyEvent& key, bool press) {
    for (auto& [hotkey, entry] : entries_) {
      if (entry.code != key.keycode) continue;
      if (press) {
        // Lock bits are dropped first: Ctrl+Shift with Caps Lock on has state 7, which reduces to
        // 5 and matches.
        if ((key.state & kKindMasks) != entry.mask) continue;
        // Held keys repeat their press; and the keys this application injects itself
        // never trigger its own shortcuts.
        if (entry.pressed || platform::own_input_in_flight()) return true;
        // Set before the handler runs. The handler may erase this entry, so nothing touches the
        // entry or goes on with the loop after dispatch.
        entry.pressed = true;
        dispatch(hotkey, ShortcutState::Pressed, press_time(hotkey, entry, key.time));
        return true;
      }
      // Modifiers are not compared on release, since Ctrl may be let go before the key; the
      // pressed flag tells which shortcut the release ends.
      if (!entry.pressed) continue;
      entry.pressed = false;
      dispatch(hotkey, ShortcutState::Released, key.time);
      return true;
    }
    return false;
  }

  void dispatch(const platform::Hotkey& hotkey, ShortcutState state, Time time) {
    // A copy: the handler may unregister its own shortcut.
    auto it = entries_.find(hotkey);
    if (it == entries_.end()) return;
    GlobalShortcutHandler handler = it->second.handler;
    if (handler) handler(hotkey, state, static_cast<uint32_t>(time));
  }

  // Weak because the application holds this object through manage; a strong pointer back would
  // keep both alive.
  std::weak_ptr<App> app_;
  GdkDisplay* display_;
  Display* xdisplay_;
  GdkWindow* root_ = nullptr;
  std::unordered_map<platform::Hotkey, Entry, platform::HotkeyHash> entries_;
};

class GlobalShortcutFacility final : public Facility {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  Status start(App& app) override {
    GdkDisplay* display = gdk_display_get_default();
    // Without X11 the start still succeeds, so the application runs with no GlobalShortcuts
    // managed, and stop finds shortcuts_ null.
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      log::warn(kTarget, "Global shortcuts need an X11 display; none is open");
      return ok();
    }
    shortcuts_ = std::make_shared<X11GlobalShortcuts>(app.weak_from_this(), display);
    app.manage<GlobalShortcuts>(shortcuts_);
    return ok();
  }
  void stop(App&) override {
    if (shortcuts_) shortcuts_->shutdown();
  }

 private:
  std::shared_ptr<X11GlobalShortcuts> shortcuts_;
};

}  // namespace

std::unique_ptr<Facility> make_global_shortcut_facility() { return std::make_unique<GlobalShortcutFacility>(); }

}  // namespace quillora::framework::gtk
