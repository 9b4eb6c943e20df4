// Synthetic keys through the XTest extension on a connection of its own.
#include <algorithm>
#include <chrono>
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

// Time the target gets to fetch a remapped key's symbol before that key is remapped
// again; several spare keycodes in turn make each one wait several characters.
constexpr std::chrono::milliseconds kPerCharacterPause{4};
constexpr std::chrono::milliseconds kBeforeRestorePause{60};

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
  ~XTestInputSimulator() override { XCloseDisplay(display_); }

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
    OwnInputScope own;
    std::vector<KeyCode> used;
    Status result = ok();
    size_t turn = 0;
    for (char32_t cp : chars) {
      if (cp == U'\t' || cp == U'\n') {
        KeyCode kc = XKeysymToKeycode(display_, cp == U'\t' ? XK_Tab : XK_Return);
        if (result = tap(kc); !result) break;
        continue;
      }
      if (spare_.empty()) {
        result = fail("no free keycode to type characters with");
        break;
      }
      KeyCode kc = spare_[turn++ % spare_.size()];
      KeySym syms[2] = {keysym_for(cp), keysym_for(cp)};
      XChangeKeyboardMapping(display_, kc, 2, syms, 1);
      XSync(display_, False);
      if (std::find(used.begin(), used.end(), kc) == used.end()) used.push_back(kc);
      if (result = tap(kc); !result) break;
      std::this_thread::sleep_for(kPerCharacterPause);
    }
    if (!used.empty()) {
      // The target reads the symbols after the events: leave them until it has.
      std::this_thread::sleep_for(kBeforeRestorePause);
      for (KeyCode kc : used) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, kc, 2, none, 1);
      }
      XSync(display_, False);
    }
    return result;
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
    for (int kc = max_kc; kc >= min_kc && spare_.size() < 8; --kc) {
      bool empty = true;
      for (int j = 0; j < per; ++j)
        if (map[(kc - min_kc) * per + j] != NoSymbol) empty = false;
      if (empty) spare_.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
  }

  Display* display_;
  std::vector<KeyCode> spare_;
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
