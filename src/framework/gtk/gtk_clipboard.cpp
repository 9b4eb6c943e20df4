#include "framework/gtk/gtk_clipboard.h"

#include <poll.h>

#include <atomic>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>

#include "core/log.h"
#include "framework/clipboard_formats.h"
#include "framework/gtk/main_thread.h"

// Xlib last: its macros (Status among them) would rename our types.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>
#undef Status

namespace quillora::framework::gtk {

// What the latest offer of ours looks like from other threads.
struct OwnState {
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> ours{false};
  std::atomic<bool> read{false};
  // The X server's time from which a request counts as a read: when we took the
  // clipboard, then when the paste keys went; 0 when unknown.
  std::atomic<uint32_t> read_from{0};
  // The X server's time from which the clipboard is ours, at the latest: it is taken with
  // the current event's time when there is one, else with the server's.
  std::atomic<uint32_t> owned_from{0};
  // The X client of the window the paste keys went to (its ids' base bits): only its
  // requests, or those of another connection of the same program, count as the read; 0
  // when any program's do.
  std::atomic<uint64_t> target_client{0};
  // The process of that client, as the X server knows it; 0 when unknown.
  std::atomic<int64_t> target_pid{0};
  // The window that holds the clipboard for our latest offer, as the X server named it
  // when we took it; 0 off X11.
  std::atomic<uint64_t> owner_window{0};
};

// One ownership of the clipboard: the texts served and whose it is.
struct GtkClipboard::Offer {
  std::shared_ptr<OwnState> state;
  uint64_t generation = 0;
  std::string text;
  std::optional<std::string> html;
  // Served as they were read, each under the info kFormatInfo + its index.
  std::vector<ClipboardFormat> formats;
};

namespace {

// The code of a put_back() refused because the clipboard is no longer ours.
constexpr std::string_view kNotOurs = "CLIPBOARD_NOT_OURS";
constexpr guint kTextInfo = 1;
constexpr guint kHtmlInfo = 2;
constexpr guint kFormatInfo = 16;
constexpr std::string_view kLogTarget = "quillora_app_lib::platform::clipboard";
// How long an owner may leave one step of a read unanswered before it counts as not
// answering: a live owner answers within milliseconds, even a busy one well within this.
constexpr std::chrono::milliseconds kOwnerSilence{1000};

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The request another program is making of our clipboard, as its SelectionRequest event
// said before GTK handled it (main thread only). GTK calls `serve` while it handles that
// event, unless it refuses it (a format we do not offer); a request made from this
// process never passes here.
struct PendingRequest {
  bool active = false;
  uint32_t time = 0;       // the time the requestor gave; 0 is CurrentTime
  uint64_t requestor = 0;  // the window the requestor asked us to answer on
  Atom target = 0;         // what it asked for
  bool multiple = false;   // several targets in one request: GTK serves each
};
PendingRequest g_request;

GdkFilterReturn note_request(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != SelectionRequest) return GDK_FILTER_CONTINUE;
  const XSelectionRequestEvent& request = event->xselectionrequest;
  Display* display = request.display;
  // The targets and timestamp GTK answers itself; only a request for data is a read.
  if (request.selection != XInternAtom(display, "CLIPBOARD", False) ||
      request.target == XInternAtom(display, "TARGETS", False) ||
      request.target == XInternAtom(display, "TIMESTAMP", False))
    return GDK_FILTER_CONTINUE;
  g_request = {true, static_cast<uint32_t>(request.time), static_cast<uint64_t>(request.requestor), request.target,
               request.target == XInternAtom(display, "MULTIPLE", False)};
  return GDK_FILTER_CONTINUE;
}

// A hidden window of ours whose property changes give the server's time.
GdkWindow* time_window() {
  static GdkWindow* window = [] {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
    attributes.override_redirect = TRUE;
    attributes.width = attributes.height = 1;
    return gdk_window_new(nullptr, &attributes, GDK_WA_NOREDIR);
  }();
  return window;
}

// The bits of an X id that name its client: every window a program makes shares them.
// 0 off X11.
uint64_t client_id_mask() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(GDK_DISPLAY_XDISPLAY(display)));
  return setup ? ~static_cast<uint64_t>(setup->resource_id_mask) & 0xffffffffu : 0;
}

// Starts watching the requests for our clipboard; the server's time now, 0 off X11.
// Main thread only.
uint32_t watch_requests_and_read_time() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  static const bool watching = [] {
    gdk_window_add_filter(nullptr, note_request, nullptr);
    return true;
  }();
  (void)watching;
  GdkWindow* window = time_window();
  return window ? gdk_x11_get_server_time(window) : 0;
}

// The process of the X client that made `xid`, as the X server knows it (X-Resource);
// 0 when it cannot say. Main thread only.
int64_t process_of(uint64_t xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || xid == 0) return 0;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  static const bool has_resource_extension = [x] {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XResQueryExtension(x, &event_base, &error_base) && XResQueryVersion(x, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 2));
  }();
  if (!has_resource_extension) return 0;
  XResClientIdSpec spec{static_cast<XID>(xid), XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int asked = XResQueryClientIds(x, 1, &spec, &count, &values);
  gdk_x11_display_error_trap_pop_ignored(display);
  int64_t pid = 0;
  if (asked == Success) {
    for (long i = 0; i < count && pid <= 0; ++i)
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

// Whether a request answered now counts as a read: one from another program, asked for
// at `read_from` or later, by the target's program when it is known. A program that
// reacts to our taking the clipboard (a clipboard history, an editor keeping its paste
// button current) asks with the time it handled that, before the paste keys reach the
// target; one that polls the clipboard asks at any time: neither read may end the wait
// for the target's own.
// The target's program may ask over a connection of its own (a terminal's or an office
// suite's clipboard code often has one): its process tells it then. And once it is known
// that the request is the target's, made after the keys went, the time it gives may be
// the time we took the clipboard (GTK 4 asks with the time the owner notice named).
bool counts_as_read(GtkSelectionData* data, const OwnState& state) {
  if (!g_request.active) return false;  // our own process reading
  // A request GTK refused stays noted: what is served now must be what the noted one
  // asked for, or it is our own process reading.
  if (!g_request.multiple && gdk_x11_atom_to_xatom(gtk_selection_data_get_target(data)) != g_request.target)
    return false;
  g_request.active = false;
  const uint64_t target_client = state.target_client.load();
  if (target_client != 0 && (g_request.requestor & client_id_mask()) != target_client) {
    const int64_t target_pid = state.target_pid.load();
    if (target_pid == 0 || process_of(g_request.requestor) != target_pid) return false;
  }
  const uint32_t from = target_client != 0 ? state.owned_from.load() : state.read_from.load();
  if (g_request.time == 0 || from == 0) return true;
  return static_cast<int32_t>(g_request.time - from) >= 0;
}

// The window that owns the clipboard now, as the X server says; 0 off X11. A copy
// another program made shows here before its notice has reached our loop. (GDK's own
// lookup of the owner is no test of ours: it also knows the windows of other programs
// that asked us for the clipboard, and a new program may reuse their ids.) Main thread
// only.
uint64_t clipboard_owner_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
}

// Another program's selection, read over an X connection of our own so that every step
// has a time limit. GTK's own waits give an owner that went away half a minute before
// they give up (and the paste waits that long); here the owner's going away, or another
// program's taking the selection, ends the read at once (XFixes tells), and an owner
// that leaves a step unanswered for kOwnerSilence is not asked anything more.
class SelectionReader {
 public:
  enum class Outcome { data, refused, too_large, gone, silent };
  struct Answer {
    Outcome outcome = Outcome::refused;
    std::string type;
    int format = 8;
    std::string data;
  };
  static Answer only(Outcome outcome) {
    Answer answer;
    answer.outcome = outcome;
    return answer;
  }

  SelectionReader(const char* display_name, const char* selection) : display_(XOpenDisplay(display_name)) {
    if (!display_) return;
    selection_ = XInternAtom(display_, selection, False);
    property_ = XInternAtom(display_, "QUILLORA_SELECTION", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    int error_base = 0, major = 5, minor = 0;
    if (XFixesQueryExtension(display_, &fixes_event_, &error_base) && XFixesQueryVersion(display_, &major, &minor))
      XFixesSelectSelectionInput(display_, window_, selection_,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    else
      fixes_event_ = -1;
    // Asked once the notices are on: an owner gone since shows as none, or is told.
    owner_ = XGetSelectionOwner(display_, selection_);
    time_ = server_time();
  }
  ~SelectionReader() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool open() const { return display_ != nullptr; }
  uint64_t owner() const { return owner_; }

  Answer convert(std::string_view target, size_t room) {
    if (gone_) return only(Outcome::gone);
    if (silent_) return only(Outcome::silent);
    const Atom atom = XInternAtom(display_, std::string(target).c_str(), False);
    XConvertSelection(display_, selection_, atom, property_, window_, time_);
    XEvent event;
    for (;;) {
      if (!next_event(event)) return unanswered();
      if (event.type == SelectionNotify && event.xselection.requestor == window_ &&
          event.xselection.selection == selection_)
        break;
    }
    if (event.xselection.property == None) return only(Outcome::refused);
    Answer answer = take_property(room);
    if (answer.outcome != Outcome::data || answer.type != "INCR") return answer;
    // Sent in pieces: taking the INCR property asked for the first, taking each piece
    // asks for the next, and an empty one ends them.
    std::string data;
    for (;;) {
      for (;;) {
        if (!next_event(event)) return unanswered();
        if (event.type == PropertyNotify && event.xproperty.window == window_ && event.xproperty.atom == property_ &&
            event.xproperty.state == PropertyNewValue)
          break;
      }
      Answer piece = take_property(room - data.size());
      if (piece.outcome != Outcome::data) return piece;
      if (piece.data.empty()) {
        piece.data = std::move(data);
        return piece;
      }
      data += piece.data;
    }
  }

  // The targets the owner lists; none when it refused, went away or said nothing.
  std::optional<std::vector<std::string>> targets(Outcome* outcome) {
    Answer answer = convert("TARGETS", kClipboardSaveLimit);
    *outcome = answer.outcome;
    if (answer.outcome != Outcome::data || answer.format != 32) return std::nullopt;
    std::vector<Atom> atoms(answer.data.size() / sizeof(long));
    for (size_t i = 0; i < atoms.size(); ++i) {
      long value = 0;
      std::memcpy(&value, answer.data.data() + i * sizeof(long), sizeof(long));
      atoms[i] = static_cast<Atom>(value);
    }
    std::vector<std::string> names;
    for (Atom atom : atoms) {
      if (atom == None) continue;
      char* name = XGetAtomName(display_, atom);
      if (name) names.emplace_back(name);
      XFree(name);
    }
    return names;
  }

 private:
  Answer unanswered() {
    if (gone_) return only(Outcome::gone);
    silent_ = true;
    return only(Outcome::silent);
  }

  // The next event within kOwnerSilence; false when none came, or when the selection's
  // owner went away (or changed) meanwhile.
  bool next_event(XEvent& event) {
    const auto end = std::chrono::steady_clock::now() + kOwnerSilence;
    for (;;) {
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (fixes_event_ >= 0 && event.type == fixes_event_ + XFixesSelectionNotify) {
          gone_ = true;
          return false;
        }
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_readable(static_cast<guint>(left.count()) + 1);
    }
  }

  // Waits until our connection has something to read or `ms` have passed. On the thread
  // that runs the main loop, the loop goes on meanwhile (as in GTK's own waits): the
  // program's windows stay alive, and our own clipboard is served.
  void wait_readable(guint ms) {
    const int fd = ConnectionNumber(display_);
    if (!g_main_context_is_owner(g_main_context_default())) {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(ms));
      return;
    }
    bool done = false;
    GSource* readable = g_unix_fd_source_new(fd, G_IO_IN);
    GUnixFDSourceFunc on_readable = [](gint, GIOCondition, gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    };
    // Through void (*)(), as GLib's own G_SOURCE_FUNC does: the source calls it with its
    // own arguments.
    g_source_set_callback(readable, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_readable)), &done,
                          nullptr);
    g_source_attach(readable, nullptr);
    GSource* timer = g_timeout_source_new(ms);
    g_source_set_callback(
        timer,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &done, nullptr);
    g_source_attach(timer, nullptr);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(readable);
    g_source_unref(readable);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  // The server's time now, from a change of our own window's property: what the
  // conversions are asked with (an owner may refuse a request older than its ownership).
  Time server_time() {
    XChangeProperty(display_, window_, property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    while (next_event(event))
      if (event.type == PropertyNotify && event.xproperty.window == window_ && event.xproperty.atom == property_)
        return event.xproperty.time;
    return CurrentTime;
  }

  // Takes our property's value (and deletes it): up to `room` bytes, as Xlib gives them
  // (32-bit units as longs, as GTK keeps and serves them too).
  Answer take_property(size_t room) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    const long units = static_cast<long>(std::min<size_t>(room / 4 + 1, LONG_MAX / 8));
    if (XGetWindowProperty(display_, window_, property_, 0, units, True, AnyPropertyType, &type, &format, &count,
                           &after, &bytes) != Success)
      return only(Outcome::refused);
    Answer answer{Outcome::data, "", format, ""};
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (bytes) answer.data.assign(reinterpret_cast<const char*>(bytes), count * unit);
    XFree(bytes);
    if (type == None) return only(Outcome::refused);
    if (after > 0 || answer.data.size() > room) {
      XDeleteProperty(display_, window_, property_);
      return only(Outcome::too_large);
    }
    char* name = XGetAtomName(display_, type);
    answer.type = name ? name : "";
    XFree(name);
    return answer;
  }

  Display* display_;
  Atom selection_ = None, property_ = None;
  Window window_ = None;
  Window owner_ = None;
  Time time_ = CurrentTime;
  int fixes_event_ = -1;
  bool gone_ = false;
  bool silent_ = false;
};

// The X display GDK uses, when it is one; nullptr off X11. Main thread only.
GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// Whether `window` is one of this process's own (made over GDK's connection): GTK
// answers a read of its own selection from its own tables, without the server's help.
bool made_by_us(uint64_t window) {
  GdkWindow* ours = time_window();
  return ours && (window & client_id_mask()) == (GDK_WINDOW_XID(ours) & client_id_mask());
}

// The text of a selection another program owns, from the first of its text targets it
// answers; none when it holds none, or when it went away or stopped answering first
// (`lost` then set).
std::optional<std::string> read_text_from(SelectionReader& reader, const std::vector<std::string>* listed,
                                          std::map<std::string, SelectionReader::Answer>& answers, size_t limit,
                                          bool* lost) {
  for (std::string_view target : kClipboardTextTargets) {
    if (listed && std::find(listed->begin(), listed->end(), target) == listed->end()) continue;
    SelectionReader::Answer& answer = answers[std::string(target)] = reader.convert(target, limit);
    if (answer.outcome == SelectionReader::Outcome::gone || answer.outcome == SelectionReader::Outcome::silent) {
      *lost = true;
      return std::nullopt;
    }
    if (answer.outcome != SelectionReader::Outcome::data) continue;
    if (auto text = clipboard_text_of(answer.type, answer.format, answer.data)) return text;
  }
  return std::nullopt;
}

// The text of `selection` (CLIPBOARD or PRIMARY) through GTK: when it is our own, or off
// X11. Main thread only.
std::string gtk_read_text(GdkAtom selection) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(selection));
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// The text of `selection`, its owner's answers bounded in time. Main thread only.
std::string read_selection_text(const char* selection) {
  GdkDisplay* display = x11_display();
  if (!display) return gtk_read_text(gdk_atom_intern(selection, FALSE));
  SelectionReader reader(gdk_display_get_name(display), selection);
  if (!reader.open() || made_by_us(reader.owner())) return gtk_read_text(gdk_atom_intern(selection, FALSE));
  if (reader.owner() == 0) return "";
  SelectionReader::Outcome listing{};
  const auto listed = reader.targets(&listing);
  std::map<std::string, SelectionReader::Answer> answers;
  bool lost = false;
  auto text = read_text_from(reader, listed ? &*listed : nullptr, answers, kClipboardSaveLimit, &lost);
  if (lost)
    log::warn(kLogTarget, "[CLIPBOARD] the owner of {} went away or stopped answering while its text was read",
              selection);
  return text.value_or("");
}

// Every format of the clipboard another program owns, up to `limit` bytes in all, each
// step bounded in time; what its owner never gave is listed as lost. Main thread only.
ClipboardContents read_clipboard_from(SelectionReader& reader, size_t limit) {
  ClipboardKeeper keeper(limit);
  if (reader.owner() == 0) return std::move(keeper).take("");
  SelectionReader::Outcome listing{};
  const auto listed = reader.targets(&listing);
  if (listing == SelectionReader::Outcome::gone || listing == SelectionReader::Outcome::silent) {
    keeper.lose("TARGETS");
    return std::move(keeper).take("");
  }
  std::map<std::string, SelectionReader::Answer> answers;
  bool lost = false;
  std::string text = read_text_from(reader, listed ? &*listed : nullptr, answers, limit, &lost).value_or("");
  if (!listed) return std::move(keeper).take(std::move(text));
  for (const std::string& target : *listed) {
    if (!keeper.wants(target)) continue;
    if (lost) {
      keeper.lose(target);
      continue;
    }
    auto known = answers.find(target);
    SelectionReader::Answer answer = known != answers.end() ? known->second : reader.convert(target, keeper.room());
    switch (answer.outcome) {
      case SelectionReader::Outcome::data:
        keeper.keep(target, std::move(answer.type), answer.format, answer.data);
        break;
      case SelectionReader::Outcome::refused: keeper.keep(target, "", 8, std::nullopt); break;
      case SelectionReader::Outcome::too_large: keeper.too_large(); break;
      case SelectionReader::Outcome::gone:
      case SelectionReader::Outcome::silent:
        lost = true;
        keeper.lose(target);
        break;
    }
  }
  return std::move(keeper).take(std::move(text));
}

// Every format of our own clipboard (or of any, off X11) through GTK. Main thread only.
ClipboardContents gtk_read_all(size_t limit) {
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  std::string text = gtk_read_text(GDK_SELECTION_CLIPBOARD);
  ClipboardKeeper keeper(limit);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return std::move(keeper).take(std::move(text));
  for (gint i = 0; i < count && !keeper.over_limit(); ++i) {
    std::string target = atom_name(targets[i]);
    if (!keeper.wants(target)) continue;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, targets[i]);
    if (!data) continue;
    const gint length = gtk_selection_data_get_length(data);
    std::optional<std::string_view> bytes;
    if (length >= 0)
      bytes = std::string_view(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                               static_cast<size_t>(length));
    keeper.keep(std::move(target), atom_name(gtk_selection_data_get_data_type(data)),
                gtk_selection_data_get_format(data), bytes);
    gtk_selection_data_free(data);
  }
  g_free(targets);
  return std::move(keeper).take(std::move(text));
}

void serve(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<GtkClipboard::Offer*>(user);
  if (info >= kFormatInfo && info - kFormatInfo < offer->formats.size()) {
    const ClipboardFormat& f = offer->formats[info - kFormatInfo];
    gtk_selection_data_set(data, gdk_atom_intern(f.type.c_str(), FALSE), f.format,
                           reinterpret_cast<const guchar*>(f.data.data()), static_cast<gint>(f.data.size()));
  } else if (info == kHtmlInfo && offer->html) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(offer->html->data()), static_cast<gint>(offer->html->size()));
  } else {
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  }
  const PendingRequest request = g_request;
  const bool counted = counts_as_read(data, *offer->state);
  if (request.active)
    log::debug(kLogTarget, "[CLIPBOARD] served {} to window {:#x} (time {}; taken at {}, keys at {}): {}",
               atom_name(gtk_selection_data_get_target(data)), request.requestor, request.time,
               offer->state->owned_from.load(), offer->state->read_from.load(),
               counted ? "counted as the target's read" : "not the target's read");
  if (counted && offer->state->generation.load() == offer->generation) offer->state->read.store(true);
}

void cleared(::GtkClipboard*, gpointer user) {
  auto* offer = static_cast<GtkClipboard::Offer*>(user);
  if (offer->state->generation.load() == offer->generation) {
    offer->state->ours.store(false);
    log::debug(kLogTarget, "[CLIPBOARD] our offer was cleared; the clipboard's owner is now {:#x}",
               clipboard_owner_window());
  }
  delete offer;
}

}  // namespace

GtkClipboard::GtkClipboard(std::weak_ptr<App> app) : app_(std::move(app)), state_(std::make_shared<OwnState>()) {}
GtkClipboard::~GtkClipboard() = default;

Result<std::string> GtkClipboard::read_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> { return read_selection_text("CLIPBOARD"); });
}

Result<std::string> GtkClipboard::read_primary_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> { return read_selection_text("PRIMARY"); });
}

Result<ClipboardContents> GtkClipboard::read_all(size_t limit) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<ClipboardContents>(*app, [limit]() -> Result<ClipboardContents> {
    GdkDisplay* display = x11_display();
    if (!display) return gtk_read_all(limit);
    SelectionReader reader(gdk_display_get_name(display), "CLIPBOARD");
    if (!reader.open() || made_by_us(reader.owner())) return gtk_read_all(limit);
    return read_clipboard_from(reader, limit);
  });
}

Status GtkClipboard::write_all(const ClipboardContents& contents) {
  if (contents.formats.empty()) return write_text(contents.text);
  return offer(contents.text, std::nullopt, contents.formats);
}

Result<bool> GtkClipboard::put_back(const ClipboardContents& contents) {
  Status put = offer(contents.text, std::nullopt, contents.formats, true);
  if (put) return true;
  if (put.error().code == kNotOurs) return false;
  return tl::unexpected(put.error());
}

Status GtkClipboard::offer(std::string text, std::optional<std::string> html, std::vector<ClipboardFormat> formats,
                           bool only_while_own) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [state = state_, text = std::move(text), html = std::move(html),
                                    formats = std::move(formats), only_while_own]() mutable -> Status {
    // Checked where the clipboard is taken: between a check elsewhere and this step,
    // another program's copy could come and would be overwritten.
    if (only_while_own && !(state->ours.load() && clipboard_owner_window() == state->owner_window.load()))
      return fail_code(std::string(kNotOurs), "the clipboard is no longer ours");
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (html) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlInfo);
    if (formats.empty()) {
      gtk_target_list_add_text_targets(list, kTextInfo);
    } else {
      for (size_t i = 0; i < formats.size(); ++i)
        gtk_target_list_add(list, gdk_atom_intern(formats[i].target.c_str(), FALSE), 0,
                            kFormatInfo + static_cast<guint>(i));
    }
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // The previous offer's clear callback runs inside the set call: bump the generation
    // first so that it no longer speaks for the state.
    const uint64_t generation = state->generation.fetch_add(1) + 1;
    // GTK takes the clipboard with the current event's time, or the server's now.
    const uint32_t before = watch_requests_and_read_time();
    const uint32_t event_time = gtk_get_current_event_time();
    const uint32_t owned_from =
        event_time != GDK_CURRENT_TIME && static_cast<int32_t>(event_time - before) < 0 ? event_time : before;
    auto* offer = new Offer{state, generation, std::move(text), std::move(html), std::move(formats)};
    gboolean set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve, cleared, offer);
    gtk_target_table_free(targets, count);
    if (!set) {
      delete offer;
      state->ours.store(false);
      return fail("could not take the clipboard");
    }
    state->read.store(false);
    g_request.active = false;
    state->read_from.store(watch_requests_and_read_time());
    state->owned_from.store(owned_from);
    state->target_client.store(0);
    state->target_pid.store(0);
    state->owner_window.store(clipboard_owner_window());
    state->ours.store(true);
    return ok();
  });
}

Status GtkClipboard::write_text(const std::string& text) { return offer(text, std::nullopt); }

Status GtkClipboard::write_html(const std::string& html, const std::string& alt_text) { return offer(alt_text, html); }

bool GtkClipboard::holds_own_text() { return state_->ours.load(); }

bool GtkClipboard::own_text_read() { return state_->read.load(); }

void GtkClipboard::expect_target_read(std::optional<uint64_t> target_window) {
  auto app = app_.lock();
  if (!app) return;
  (void)call_on_main_status(*app, [state = state_, target_window]() -> Status {
    state->read.store(false);
    state->read_from.store(watch_requests_and_read_time());
    state->target_client.store(target_window ? *target_window & client_id_mask() : 0);
    state->target_pid.store(target_window ? process_of(*target_window) : 0);
    return ok();
  });
}

bool GtkClipboard::wait_for_target_read(std::chrono::milliseconds limit) {
  // Off the main thread the main loop serves the request meanwhile.
  if (!g_main_context_is_owner(g_main_context_default())) return Clipboard::wait_for_target_read(limit);
  // On it (a paste runs there), the loop is run here until the request came, as GTK's
  // own waits for the clipboard do.
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!state_->read.load() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return state_->read.load();
}

}  // namespace quillora::framework::gtk
