#include "framework/gtk/gtk_clipboard.h"

#include <atomic>
#include <string_view>

#include "framework/clipboard_formats.h"
#include "framework/gtk/main_thread.h"

// Xlib last: its macros (Status among them) would rename our types.
#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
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
  // The X client of the window the paste keys went to (its ids' base bits): only its
  // requests count as the read; 0 when any program's do.
  std::atomic<uint64_t> target_client{0};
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

// Whether a request answered now counts as a read: one from another program, asked for
// at `read_from` or later, by the target's client when it is known. A program that
// reacts to our taking the clipboard (a clipboard history, an editor keeping its paste
// button current) asks with the time it handled that, before the paste keys reach the
// target; one that polls the clipboard asks at any time: neither read may end the wait
// for the target's own.
bool counts_as_read(GtkSelectionData* data, uint32_t read_from, uint64_t target_client) {
  if (!g_request.active) return false;  // our own process reading
  // A request GTK refused stays noted: what is served now must be what the noted one
  // asked for, or it is our own process reading.
  if (!g_request.multiple && gdk_x11_atom_to_xatom(gtk_selection_data_get_target(data)) != g_request.target)
    return false;
  g_request.active = false;
  if (target_client != 0 && (g_request.requestor & client_id_mask()) != target_client) return false;
  if (g_request.time == 0 || read_from == 0) return true;
  return static_cast<int32_t>(g_request.time - read_from) >= 0;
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
  const bool counted = counts_as_read(data, offer->state->read_from.load(), offer->state->target_client.load());
  if (counted && offer->state->generation.load() == offer->generation) offer->state->read.store(true);
}

void cleared(::GtkClipboard*, gpointer user) {
  auto* offer = static_cast<GtkClipboard::Offer*>(user);
  if (offer->state->generation.load() == offer->generation) offer->state->ours.store(false);
  delete offer;
}

}  // namespace

GtkClipboard::GtkClipboard(std::weak_ptr<App> app) : app_(std::move(app)), state_(std::make_shared<OwnState>()) {}
GtkClipboard::~GtkClipboard() = default;

Result<std::string> GtkClipboard::read_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  });
}

Result<std::string> GtkClipboard::read_primary_text() {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<std::string>(*app, []() -> Result<std::string> {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    std::string result = text ? text : "";
    g_free(text);
    return result;
  });
}

Result<ClipboardContents> GtkClipboard::read_all(size_t limit) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main<ClipboardContents>(*app, [limit]() -> Result<ClipboardContents> {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* read = gtk_clipboard_wait_for_text(clipboard);
    std::string text = read ? read : "";
    g_free(read);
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
    state->target_client.store(0);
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
