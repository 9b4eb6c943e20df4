// Synthetic keys through the XTest extension on a connection of its own.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_services.h"
#include "platform/own_input.h"

// Xlib last: it defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillora::platform::linux_x11 {

namespace {

// Characters are typed on spare keycodes (ones without any symbol) remapped to them. The
// target reads a key's symbol when it handles the key, which can be long after the press
// when it is busy: a keycode keeps its character for as long as it can (one keycode per
// distinct character, the least recently used one taken for a new character, the
// mappings restored only when the simulator goes), so a slow target still reads the
// character that was pressed.
constexpr std::chrono::milliseconds kPerCharacterPause{4};
constexpr int kMostSpareKeycodes = 64;

// UTF-8 to code points; false on a malformed sequence.
bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return false;
    char32_t cp = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

KeySym keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000u | cp);
}

class XTestInputSimulator final : public InputSimulator {
 public:
  explicit XTestInputSimulator(Display* display) : display_(display) { find_spare_keycodes(); }
  ~XTestInputSimulator() override {
    for (const Assignment& a : assigned_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, a.code, 2, none, 1);
    }
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Status press(SimKey key) override { return send(keycode_of(key), true); }
  Status release(SimKey key) override { return send(keycode_of(key), false); }

  Status click_virtual_key(uint16_t code) override {
    KeySym sym = code == kVirtualKeyV ? XK_v : code == kVirtualKeyInsert ? XK_Insert : code == kVirtualKeyC ? XK_c : 0;
    if (!sym) return fail(fmt::format("virtual key {:#04x} is not supported", code));
    KeyCode kc = XKeysymToKeycode(display_, sym);
    if (auto down = send(kc, true); !down) return down;
    return send(kc, false);
  }

  Status type_text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) return fail("the text contains a NUL character");
    std::vector<char32_t> chars;
    if (!decode_utf8(text, chars)) return fail("the text is not valid UTF-8");
    std::lock_guard lock(mutex_);
    OwnInputScope own;
    forget_changed_mappings();
    for (char32_t cp : chars) {
      KeyCode kc = 0;
      if (cp == U'\t' || cp == U'\n') {
        kc = XKeysymToKeycode(display_, cp == U'\t' ? XK_Tab : XK_Return);
      } else {
        kc = keycode_for(keysym_for(cp));
        if (kc == 0) return fail("no free keycode to type characters with");
      }
      if (Status tapped = tap(kc); !tapped) return tapped;
      std::this_thread::sleep_for(kPerCharacterPause);
    }
    return ok();
  }

 private:
  KeyCode keycode_of(SimKey key) {
    switch (key) {
      case SimKey::Control: return XKeysymToKeycode(display_, XK_Control_L);
      case SimKey::Shift: return XKeysymToKeycode(display_, XK_Shift_L);
      case SimKey::Meta: return XKeysymToKeycode(display_, XK_Super_L);
      case SimKey::Return: return XKeysymToKeycode(display_, XK_Return);
      case SimKey::Tab: return XKeysymToKeycode(display_, XK_Tab);
    }
    return 0;
  }

  Status send(KeyCode kc, bool down) {
    if (kc == 0) return fail("the key has no keycode on this display");
    if (!XTestFakeKeyEvent(display_, kc, down ? True : False, CurrentTime)) return fail("the X server refused the key event");
    XSync(display_, False);
    return ok();
  }

  Status tap(KeyCode kc) {
    if (auto down = send(kc, true); !down) return down;
    return send(kc, false);
  }

  // Keycodes without any symbol, from the top of the range: the ones we remap.
  void find_spare_keycodes() {
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(display_, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!map) return;
    for (int kc = max_kc; kc >= min_kc && spare_.size() < kMostSpareKeycodes; --kc) {
      bool empty = true;
      for (int j = 0; j < per; ++j)
        if (map[(kc - min_kc) * per + j] != NoSymbol) empty = false;
      if (empty) spare_.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
  }

  // The spare keycode showing `sym`: the one already mapped to it, else a spare not used
  // yet, else the least recently used one, remapped. 0 without spare keycodes.
  KeyCode keycode_for(KeySym sym) {
    auto found = std::find_if(assigned_.begin(), assigned_.end(), [sym](const Assignment& a) { return a.sym == sym; });
    if (found != assigned_.end()) {
      Assignment again = *found;
      assigned_.erase(found);
      assigned_.push_back(again);
      return again.code;
    }
    KeyCode kc = 0;
    for (KeyCode spare : spare_) {
      bool taken = std::any_of(assigned_.begin(), assigned_.end(), [spare](const Assignment& a) { return a.code == spare; });
      if (!taken) {
        kc = spare;
        break;
      }
    }
    if (kc == 0) {
      if (assigned_.empty()) return 0;
      kc = assigned_.front().code;
      assigned_.erase(assigned_.begin());
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_, kc, 2, syms, 1);
    XSync(display_, False);
    assigned_.push_back({kc, sym});
    return kc;
  }

  // Another program may have changed the keyboard mapping since the last text (a layout
  // switch rewrites it whole): an assignment whose keycode no longer shows its symbol is
  // forgotten, and the keycode is a spare again only while it has no symbol.
  void forget_changed_mappings() {
    if (assigned_.empty()) return;
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(display_, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!map) return;
    auto symbol_at = [&](KeyCode kc, int level) { return level < per ? map[(kc - min_kc) * per + level] : NoSymbol; };
    std::vector<Assignment> kept;
    for (const Assignment& a : assigned_) {
      if (symbol_at(a.code, 0) == a.sym) {
        kept.push_back(a);
        continue;
      }
      bool empty = true;
      for (int level = 0; level < per; ++level)
        if (symbol_at(a.code, level) != NoSymbol) empty = false;
      if (!empty) spare_.erase(std::remove(spare_.begin(), spare_.end(), a.code), spare_.end());
    }
    assigned_ = std::move(kept);
    XFree(map);
  }

  struct Assignment {
    KeyCode code;
    KeySym sym;
  };

  Display* display_;
  std::mutex mutex_;
  std::vector<KeyCode> spare_;
  std::vector<Assignment> assigned_;  // least recently used first
};

}  // namespace

Result<std::shared_ptr<InputSimulator>> make_xtest_input_simulator() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return fail("the X server has no XTest extension");
  }
  return std::shared_ptr<InputSimulator>(std::make_shared<XTestInputSimulator>(display));
}

}  // namespace quillora::platform::linux_x11
