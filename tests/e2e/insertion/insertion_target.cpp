// A small GTK program that text is inserted into: one text view holding the focus.
// Usage: insertion_target <output file> [initial text]. Every change of the text is
// written to the output file (a temporary file renamed over it). With
// INSERTION_TARGET_WHOLE_TEXT=1 in its environment, its field answers every request of
// the accessibility service for a part of its text with all of it, as a program that
// ignores the offsets asked for does.
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The field's accessible that answers with its whole text, and the field that has it.
using WholeTextAccessible = GtkTextViewAccessible;
using WholeTextAccessibleClass = GtkTextViewAccessibleClass;
static void whole_text_iface_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(WholeTextAccessible, whole_text_accessible, GTK_TYPE_TEXT_VIEW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, whole_text_iface_init))
static void whole_text_accessible_class_init(WholeTextAccessibleClass*) {}
static void whole_text_accessible_init(WholeTextAccessible*) {}
static gchar* whole_text(AtkText* text, gint, gint) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_accessible_get_widget(GTK_ACCESSIBLE(text))));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  return gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
}
// The other calls stay the text view's own (GObject starts from the parent's table).
static void whole_text_iface_init(AtkTextIface* iface) { iface->get_text = whole_text; }

using WholeTextView = GtkTextView;
using WholeTextViewClass = GtkTextViewClass;
G_DEFINE_TYPE(WholeTextView, whole_text_view, GTK_TYPE_TEXT_VIEW)
static void whole_text_view_class_init(WholeTextViewClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), whole_text_accessible_get_type());
}
static void whole_text_view_init(WholeTextView*) {}

namespace {

std::string g_output;

void save(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string temp = g_output + ".tmp";
  if (FILE* f = std::fopen(temp.c_str(), "wb")) {
    std::fwrite(text, 1, std::strlen(text), f);
    std::fclose(f);
    std::rename(temp.c_str(), g_output.c_str());
  }
  g_free(text);
}

// GTK's text view has Ctrl+V and Shift+Insert; Ctrl+Shift+V pastes too in terminals
// and many editors, so it is bound here.
gboolean key_pressed(GtkWidget* view, GdkEventKey* event, gpointer) {
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (event->keyval == GDK_KEY_V || event->keyval == GDK_KEY_v)) {
    g_signal_emit_by_name(view, "paste-clipboard");
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  g_output = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Insertion target");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
  gtk_window_move(GTK_WINDOW(window), 40, 40);
  const char* whole = std::getenv("INSERTION_TARGET_WHOLE_TEXT");
  GtkWidget* view = whole && std::strcmp(whole, "1") == 0 ? GTK_WIDGET(g_object_new(whole_text_view_get_type(), nullptr))
                                                          : gtk_text_view_new();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  if (argc > 2) gtk_text_buffer_set_text(buffer, argv[2], -1);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
  g_signal_connect(buffer, "changed", G_CALLBACK(save), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(key_pressed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  save(buffer, nullptr);
  gtk_main();
  return 0;
}
