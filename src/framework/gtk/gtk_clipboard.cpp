#include "framework/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include "framework/gtk/main_thread.h"

namespace quillora::framework::gtk {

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

Status GtkClipboard::write_text(const std::string& text) {
  auto app = app_.lock();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [text]() -> Status {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return ok();
  });
}

}  // namespace quillora::framework::gtk
