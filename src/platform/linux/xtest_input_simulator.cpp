// Synthetic keys through the XTest extension on a connection of its own.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_keysyms.h"
#include "platform/linux/x11_services.h"
#include "platform/own_input.h"

// Xlib last: it defines Status as a macro.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillora::platform::linux_x11 {

namespace {

// A text is typed on the keyboard map the server has when it begins (re-read for every
// text: the user may have switched layouts since the last one): each character on the key
// and modifiers of the current group that give it, Shift and the third-level key (AltGr)
// pressed around it. A character the layout lacks goes on a spare keycode (one without any
// symbol) mapped to it for the text.
//
// The target reads a key's symbol when it handles the key, which can be long after the
// press when it is busy, and it reads the map as it is then. So within a text a spare
// keycode keeps its character (one keycode per character), and the spare keycodes are
// given back when the next text begins or the simulator goes, never right after the last
// key. Only a text with more missing characters than there are spare keycodes reuses one,
// after a pause for the target to catch up.
constexpr std::chrono::milliseconds kPerCharacterPause{4};
constexpr std::chrono::milliseconds kBeforeReusingASpareKey{300};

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

struct XkbDescDeleter {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, XkbAllComponentsMask, True); }
};

// The keyboard map and state as typing needs them, and the keys that press our modifiers.
struct Layout {
  x11::TypingKeymap map;
  int group = 0;
  unsigned int locked_mods = 0;
  unsigned int min_keycode = 8, max_keycode = 255;
  KeyCode shift_key = 0;
  KeyCode level3_key = 0;
};

// The real modifiers a key sets when pressed alone in `group`, when it sets any.
unsigned int mods_set_by(XkbDescPtr xkb, unsigned int kc, int group) {
  if (!xkb->server || !XkbKeyHasActions(xkb, kc)) return 0;
  const XkbAction* action = XkbKeyActionEntry(xkb, kc, 0, group);
  if (!action || action->type != XkbSA_SetMods) return 0;
  if (action->mods.flags & XkbSA_UseModMapMods) return xkb->map->modmap ? xkb->map->modmap[kc] : 0;
  return action->mods.mask;
}

std::optional<Layout> read_layout(Display* display) {
  std::unique_ptr<XkbDescRec, XkbDescDeleter> xkb(
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask, XkbUseCoreKbd));
  if (!xkb || !xkb->map) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  Layout layout;
  layout.group = state.group;
  layout.locked_mods = state.locked_mods;
  layout.min_keycode = xkb->min_key_code;
  layout.max_keycode = xkb->max_key_code;
  for (int t = 0; t < xkb->map->num_types; ++t) {
    const XkbKeyTypeRec& type = xkb->map->types[t];
    x11::KeyType out{type.mods.mask, {}};
    for (int e = 0; e < type.map_count; ++e)
      if (type.map[e].active) out.entries.push_back({type.map[e].mods.mask, type.map[e].level});
    layout.map.types.push_back(std::move(out));
  }
  for (unsigned int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    x11::MappedKey key;
    key.keycode = kc;
    key.modmap = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
    const unsigned char info = XkbKeyGroupInfo(xkb.get(), kc);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange: key.overflow = x11::GroupOverflow::Clamp; break;
      case XkbRedirectIntoRange: key.overflow = x11::GroupOverflow::Redirect; break;
      default: key.overflow = x11::GroupOverflow::Wrap; break;
    }
    key.redirect_group = XkbOutOfRangeGroupNumber(info);
    for (int g = 0; g < XkbKeyNumGroups(xkb.get(), kc); ++g) {
      x11::KeyGroup group;
      group.type = XkbKeyKeyTypeIndex(xkb.get(), kc, g);
      for (int level = 0; level < XkbKeyGroupWidth(xkb.get(), kc, g); ++level)
        group.levels.push_back(XkbKeySymEntry(xkb.get(), kc, level, g));
      key.groups.push_back(std::move(group));
    }
    // The keys that press Shift and choose the third level, as the current group shows them.
    if (const auto g = x11::effective_group(key, layout.group); g && !key.groups[*g].levels.empty()) {
      const unsigned long first = key.groups[*g].levels[0];
      if ((first == XK_Shift_L || first == XK_Shift_R) && layout.shift_key == 0 &&
          (mods_set_by(xkb.get(), kc, *g) & ShiftMask))
        layout.shift_key = static_cast<KeyCode>(kc);
      if (first == XK_ISO_Level3_Shift && layout.level3_key == 0) {
        if (const unsigned int mods = mods_set_by(xkb.get(), kc, *g); mods != 0 && (mods & ShiftMask) == 0) {
          layout.level3_key = static_cast<KeyCode>(kc);
          layout.map.level3_mask = mods;
        }
      }
    }
    layout.map.keys.push_back(std::move(key));
  }
  layout.map.shift_mask = layout.shift_key ? ShiftMask : 0;
  return layout;
}

class XTestInputSimulator final : public InputSimulator {
 public:
  explicit XTestInputSimulator(Display* display) : display_(display) {}
  ~XTestInputSimulator() override {
    give_back_spare_keys();
    XCloseDisplay(display_);
  }

  Status press(SimKey key) override {
    take_mapping_changes();
    return send(keycode_of(key), true);
  }
  Status release(SimKey key) override {
    take_mapping_changes();
    return send(keycode_of(key), false);
  }

  // A shortcut's key is pressed where applications look for it: on the key of the current
  // group that shows it, else on the key that shows it in another group (the Latin group
  // of a us+ru map while Russian is on). A map without it in any group (Russian or Greek
  // alone) gets it on a spare keycode, shown in every group, for as long as a typed text's
  // characters keep theirs.
  Status click_virtual_key(uint16_t code) override {
    KeySym sym = code == kVirtualKeyV ? XK_v : code == kVirtualKeyInsert ? XK_Insert : code == kVirtualKeyC ? XK_c : 0;
    if (!sym) return fail(fmt::format("virtual key {:#04x} is not supported", code));
    const KeySym shifted = sym == XK_v ? XK_V : sym == XK_c ? XK_C : sym;
    std::lock_guard lock(mutex_);
    take_mapping_changes();
    const std::optional<Layout> layout = read_layout(display_);
    if (!layout) return fail("cannot read the keyboard map");
    KeyCode kc = 0;
    if (const auto found = x11::shortcut_keycode(layout->map, layout->group, sym)) {
      kc = static_cast<KeyCode>(*found);
    } else {
      spare_ = x11::spare_keycodes(layout->map, layout->min_keycode, layout->max_keycode);
      kc = spare_key_for(sym, shifted);
      if (kc == 0) return fail("the keyboard map has no key for the shortcut and no free keycode to give it one");
    }
    if (auto down = send(kc, true); !down) return down;
    return send(kc, false);
  }

  Status type_text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) return fail("the text contains a NUL character");
    std::vector<char32_t> chars;
    if (!decode_utf8(text, chars)) return fail("the text is not valid UTF-8");
    std::lock_guard lock(mutex_);
    OwnInputScope own;
    // The last text's characters have long been read: their keycodes are spare again.
    give_back_spare_keys();
    take_mapping_changes();
    const std::optional<Layout> layout = read_layout(display_);
    if (!layout) return fail("cannot read the keyboard map");
    const auto strokes = x11::strokes_for_text(layout->map, layout->group, layout->locked_mods);
    spare_ = x11::spare_keycodes(layout->map, layout->min_keycode, layout->max_keycode);
    for (char32_t cp : chars) {
      x11::KeyStroke stroke;
      if (cp == U'\t' || cp == U'\n') {
        stroke.keycode = XKeysymToKeycode(display_, cp == U'\t' ? XK_Tab : XK_Return);
      } else if (auto found = strokes.find(cp); found != strokes.end()) {
        stroke = found->second;
      } else {
        stroke.keycode = spare_key_for(x11::keysym_for_char(cp));
        if (stroke.keycode == 0) return fail("no free keycode to type characters with");
      }
      if (Status tapped = tap(stroke, *layout); !tapped) return tapped;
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

  // Reads the events this connection was sent: a mapping change (a layout switch, our own
  // spare keys) refreshes what XKeysymToKeycode answers from.
  void take_mapping_changes() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  Status send(KeyCode kc, bool down) {
    if (kc == 0) return fail("the key has no keycode on this display");
    if (!XTestFakeKeyEvent(display_, kc, down ? True : False, CurrentTime)) return fail("the X server refused the key event");
    XSync(display_, False);
    return ok();
  }

  // The key with its modifiers held around it; they are released whatever happened, and
  // the first failure is the one reported.
  Status tap(const x11::KeyStroke& stroke, const Layout& layout) {
    std::vector<KeyCode> held;
    Status result = ok();
    auto hold = [&](unsigned int mask, KeyCode kc) {
      if (!result || mask == 0 || (stroke.mods & mask) == 0) return;
      result = send(kc, true);
      if (result) held.push_back(kc);
    };
    hold(layout.map.shift_mask, layout.shift_key);
    hold(layout.map.level3_mask, layout.level3_key);
    if (result) {
      result = send(static_cast<KeyCode>(stroke.keycode), true);
      if (result) result = send(static_cast<KeyCode>(stroke.keycode), false);
    }
    for (auto kc = held.rbegin(); kc != held.rend(); ++kc) {
      Status released = send(*kc, false);
      if (result && !released) result = released;
    }
    return result;
  }

  // The spare keycode showing `sym` (and `shifted` with Shift, else `sym` again) for this
  // text: the one already mapped to it, else a spare one not used yet, else (out of spare
  // keycodes) the least recently used one once the target has had time to read its last
  // press. 0 without spare keycodes.
  KeyCode spare_key_for(KeySym sym, KeySym shifted = NoSymbol) {
    auto found = std::find_if(assigned_.begin(), assigned_.end(), [sym](const Assignment& a) { return a.sym == sym; });
    if (found != assigned_.end()) {
      Assignment again = *found;
      assigned_.erase(found);
      assigned_.push_back(again);
      return again.code;
    }
    KeyCode kc = 0;
    for (unsigned int spare : spare_) {
      bool taken = std::any_of(assigned_.begin(), assigned_.end(), [spare](const Assignment& a) { return a.code == spare; });
      if (!taken) {
        kc = static_cast<KeyCode>(spare);
        break;
      }
    }
    if (kc == 0) {
      if (assigned_.empty()) return 0;
      std::this_thread::sleep_for(kBeforeReusingASpareKey);
      kc = assigned_.front().code;
      assigned_.erase(assigned_.begin());
    }
    // The server tells every client of the change while it handles the request, so once
    // XSync returns the target has the notice queued ahead of the key event that follows.
    KeySym syms[2] = {sym, shifted != NoSymbol ? shifted : sym};
    XChangeKeyboardMapping(display_, kc, 2, syms, 1);
    XSync(display_, False);
    assigned_.push_back({kc, sym});
    return kc;
  }

  // Unmaps the spare keycodes we gave characters, those that still show them: a layout
  // switch since may have given the keycode a symbol of its own, which stays.
  void give_back_spare_keys() {
    for (const Assignment& a : assigned_) {
      int per = 0;
      KeySym* now = XGetKeyboardMapping(display_, a.code, 1, &per);
      const bool ours = now && per > 0 && now[0] == a.sym;
      if (now) XFree(now);
      if (!ours) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, a.code, 2, none, 1);
    }
    assigned_.clear();
    XSync(display_, False);
  }

  struct Assignment {
    KeyCode code;
    KeySym sym;
  };

  Display* display_;
  std::mutex mutex_;
  std::vector<unsigned int> spare_;   // this text's, from its keyboard map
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
  int opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    XCloseDisplay(display);
    return fail("the X server has no XKB extension");
  }
  return std::shared_ptr<InputSimulator>(std::make_shared<XTestInputSimulator>(display));
}

}  // namespace quillora::platform::linux_x11
