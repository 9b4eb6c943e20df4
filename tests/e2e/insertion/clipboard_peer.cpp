// Another program's side of the clipboard, for the tests of what a paste puts back.
// Usage:
//   clipboard_peer own TARGET=HEX...  takes the clipboard with these targets, each served
//                                     as its own type with the bytes given in hex (or
//                                     "xN": N bytes of a fixed pattern), says
//                                     "owned" on stderr once the X server has it so, and
//                                     keeps running until it is stopped;
//   clipboard_peer own --stall T TARGET=HEX...  the same, but asked for target T it says
//                                     "asked T" on stderr and never answers again, as an
//                                     owner that hangs (or is about to die) does;
//   clipboard_peer dump               prints each target the clipboard offers now as
//                                     "target<TAB>type<TAB>format<TAB>hex bytes", sorted;
//   clipboard_peer ask TARGET         asks for this one target, as a program that never
//                                     looked at the targets offered does, and prints
//                                     the bytes it got in hex;
//   clipboard_peer read-later MS      asks for the targets at once and for the text MS
//                                     milliseconds later, and prints the text;
//   clipboard_peer watch              reads the text each time another program takes
//                                     the clipboard, as a clipboard history does, and
//                                     prints each on a line of its own;
//   clipboard_peer manager            holds CLIPBOARD_MANAGER and saves the clipboard each
//                                     time another program takes it, as a clipboard
//                                     manager does: its targets, then all their data in
//                                     one MULTIPLE request with no time (CurrentTime),
//                                     printing "saved N of M" (targets answered, asked);
//                                     a SAVE_TARGETS asked of it is refused;
//   clipboard_peer target MS          shows a window titled "Paste target", says
//                                     "focused" on stderr when it has the keyboard; at
//                                     Ctrl+V in it, does what read-later does, then ends.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Target {
  std::string name;
  std::string bytes;
};
std::vector<Target> g_targets;
std::string g_stall;  // the target whose request is never answered

// The bytes of a target: in hex, or "xN" for N bytes of the pattern byte i = i * 7 + 1
// (a value too large for a command line).
std::string from_hex(std::string_view hex) {
  if (!hex.empty() && hex[0] == 'x') {
    std::string out(std::stoul(std::string(hex.substr(1))), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + 1);
    return out;
  }
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string to_hex(const guchar* data, gint length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (gint i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string name_of(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  const Target& t = g_targets.at(info);
  if (t.name == g_stall) {
    std::fprintf(stderr, "asked %s\n", t.name.c_str());
    std::fflush(stderr);
    for (;;) g_usleep(G_USEC_PER_SEC);
  }
  gtk_selection_data_set(data, gdk_atom_intern(t.name.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(t.bytes.data()), static_cast<gint>(t.bytes.size()));
}

void cleared(GtkClipboard*, gpointer) {}

int own(int argc, char** argv) {
  std::vector<GtkTargetEntry> entries;
  int first = 2;
  if (argc >= 4 && std::string_view(argv[2]) == "--stall") {
    g_stall = argv[3];
    first = 4;
  }
  for (int i = first; i < argc; ++i) {
    std::string_view arg = argv[i];
    const size_t eq = arg.rfind('=');  // target names may hold one too
    if (eq == std::string_view::npos) return 2;
    g_targets.push_back({std::string(arg.substr(0, eq)), from_hex(arg.substr(eq + 1))});
  }
  for (size_t i = 0; i < g_targets.size(); ++i)
    entries.push_back({g_targets[i].name.data(), 0, static_cast<guint>(i)});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()), serve, cleared,
                                   nullptr))
    return 1;
  std::fprintf(stderr, "owned\n");
  std::fflush(stderr);
  gtk_main();
  return 0;
}

int dump() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return 0;
  std::vector<std::string> lines;
  for (gint i = 0; i < count; ++i) {
    const std::string name = name_of(targets[i]);
    if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS") continue;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, targets[i]);
    if (!data) continue;
    const gint length = gtk_selection_data_get_length(data);
    lines.push_back(name + "\t" + name_of(gtk_selection_data_get_data_type(data)) + "\t" +
                    std::to_string(gtk_selection_data_get_format(data)) + "\t" +
                    (length > 0 ? to_hex(gtk_selection_data_get_data(data), length) : std::string()));
    gtk_selection_data_free(data);
  }
  g_free(targets);
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

int ask(const char* target) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                           gdk_atom_intern(target, FALSE));
  if (!data) return 0;
  const gint length = gtk_selection_data_get_length(data);
  if (length > 0) std::printf("%s", to_hex(gtk_selection_data_get_data(data), length).c_str());
  gtk_selection_data_free(data);
  return 0;
}

int read_later(int delay_ms) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) g_free(targets);
  g_usleep(static_cast<gulong>(delay_ms) * 1000);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  std::printf("%s", text ? text : "");
  g_free(text);
  return 0;
}

void print_text(GtkClipboard*, const gchar* text, gpointer) {
  std::printf("%s\n", text ? text : "");
  std::fflush(stdout);
}

void owner_changed(GtkClipboard* clipboard, GdkEvent*, gpointer) { gtk_clipboard_request_text(clipboard, print_text, nullptr); }

int watch() {
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(owner_changed), nullptr);
  gtk_main();
  return 0;
}

// The clipboard manager's own connection: its window holds CLIPBOARD_MANAGER and the
// properties its saves are answered on.
struct Manager {
  Display* x = nullptr;
  Window window = 0;
  Atom clipboard = 0, targets = 0, multiple = 0, pairs = 0, atom_pair = 0;
};
Manager g_manager;

Atom atom(const char* name) { return XInternAtom(g_manager.x, name, False); }

// Refuses what is asked of the manager (a SAVE_TARGETS among them): the owner asking
// must not wait for it.
void refuse(const XSelectionRequestEvent& request) {
  XSelectionEvent notice{};
  notice.type = SelectionNotify;
  notice.requestor = request.requestor;
  notice.selection = request.selection;
  notice.target = request.target;
  notice.property = 0;
  notice.time = request.time;
  XSendEvent(g_manager.x, request.requestor, False, 0, reinterpret_cast<XEvent*>(&notice));
  XFlush(g_manager.x);
}

// Asks for the clipboard's `target` onto `property` and waits (2 s at most) for the
// answer; whether it came with data.
bool convert(Atom target, Atom property) {
  XConvertSelection(g_manager.x, g_manager.clipboard, target, property, g_manager.window, CurrentTime);
  XFlush(g_manager.x);
  const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    XEvent event;
    while (XPending(g_manager.x) > 0) {
      XNextEvent(g_manager.x, &event);
      if (event.type == SelectionRequest) refuse(event.xselectionrequest);
      if (event.type == SelectionNotify && event.xselection.selection == g_manager.clipboard)
        return event.xselection.property != 0;
    }
    g_usleep(5000);
  }
  return false;
}

// The property's value as longs (32-bit units as Xlib gives them) and deletes it.
std::vector<long> longs_of(Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* bytes = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(g_manager.x, g_manager.window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                         &count, &after, &bytes) == Success &&
      format == 32 && bytes)
    out.assign(reinterpret_cast<long*>(bytes), reinterpret_cast<long*>(bytes) + count);
  XFree(bytes);
  return out;
}

void save(GtkClipboard*, GdkEvent*, gpointer) {
  if (!convert(g_manager.targets, g_manager.pairs)) return;
  std::vector<long> pairs;
  for (long target : longs_of(g_manager.pairs)) {
    char* name = XGetAtomName(g_manager.x, static_cast<Atom>(target));
    const std::string_view n = name ? name : "";
    const bool meta = n == "TARGETS" || n == "MULTIPLE" || n == "TIMESTAMP" || n == "SAVE_TARGETS";
    XFree(name);
    if (meta) continue;
    pairs.push_back(target);
    pairs.push_back(static_cast<long>(atom(("QUILLORA_SAVED_" + std::to_string(pairs.size() / 2)).c_str())));
  }
  if (pairs.empty()) return;
  XChangeProperty(g_manager.x, g_manager.window, g_manager.pairs, g_manager.atom_pair, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  size_t saved = 0;
  if (convert(g_manager.multiple, g_manager.pairs)) {
    // The owner names 0 for each target it refused.
    const std::vector<long> answered = longs_of(g_manager.pairs);
    for (size_t i = 1; i < answered.size(); i += 2) {
      if (answered[i] == 0) continue;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* bytes = nullptr;
      if (XGetWindowProperty(g_manager.x, g_manager.window, static_cast<Atom>(answered[i]), 0, 0, True,
                             AnyPropertyType, &type, &format, &count, &after, &bytes) == Success &&
          type != 0)
        ++saved;
      XFree(bytes);
    }
  }
  std::printf("saved %zu of %zu\n", saved, pairs.size() / 2);
  std::fflush(stdout);
}

int manager() {
  g_manager.x = XOpenDisplay(nullptr);
  if (!g_manager.x) return 1;
  g_manager.window = XCreateSimpleWindow(g_manager.x, DefaultRootWindow(g_manager.x), 0, 0, 1, 1, 0, 0, 0);
  g_manager.clipboard = atom("CLIPBOARD");
  g_manager.targets = atom("TARGETS");
  g_manager.multiple = atom("MULTIPLE");
  g_manager.pairs = atom("QUILLORA_PAIRS");
  g_manager.atom_pair = atom("ATOM_PAIR");
  XSetSelectionOwner(g_manager.x, atom("CLIPBOARD_MANAGER"), g_manager.window, CurrentTime);
  XFlush(g_manager.x);
  g_unix_fd_add(ConnectionNumber(g_manager.x), G_IO_IN, [](gint, GIOCondition, gpointer) -> gboolean {
    while (XPending(g_manager.x) > 0) {
      XEvent event;
      XNextEvent(g_manager.x, &event);
      if (event.type == SelectionRequest) refuse(event.xselectionrequest);
    }
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(save), nullptr);
  std::fprintf(stderr, "managing\n");
  std::fflush(stderr);
  gtk_main();
  return 0;
}

}  // namespace

gboolean paste_key(GtkWidget*, GdkEventKey* event, gpointer delay_ms) {
  if (!(event->state & GDK_CONTROL_MASK) || gdk_keyval_to_lower(event->keyval) != GDK_KEY_v) return FALSE;
  read_later(GPOINTER_TO_INT(delay_ms));
  std::fflush(stdout);
  gtk_main_quit();
  return TRUE;
}

gboolean focused(GtkWidget*, GdkEvent*, gpointer) {
  std::fprintf(stderr, "focused\n");
  std::fflush(stderr);
  return FALSE;
}

int target(int delay_ms) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
  g_signal_connect(window, "key-press-event", G_CALLBACK(paste_key), GINT_TO_POINTER(delay_ms));
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focused), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc >= 2 && std::string_view(argv[1]) == "own") return own(argc, argv);
  if (argc == 2 && std::string_view(argv[1]) == "dump") return dump();
  if (argc == 3 && std::string_view(argv[1]) == "ask") return ask(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "read-later") return read_later(std::atoi(argv[2]));
  if (argc == 2 && std::string_view(argv[1]) == "watch") return watch();
  if (argc == 3 && std::string_view(argv[1]) == "target") return target(std::atoi(argv[2]));
  if (argc == 2 && std::string_view(argv[1]) == "manager") return manager();
  std::fprintf(stderr,
               "usage: clipboard_peer own TARGET=HEX... | dump | ask TARGET | read-later MS | watch | manager | "
               "target MS\n");
  return 2;
}
