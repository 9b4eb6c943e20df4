#include "framework/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

namespace quillora::framework::gtk {

namespace {

struct Answer {
  std::function<void(bool)> fn;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer->fn) answer->fn(yes);
  delete answer;
}

void open_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& title, const std::string& text,
                 std::function<void(bool)> answered) {
  // The text is shown as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Answer{std::move(answered)});
  gtk_widget_show(dialog);
}

}  // namespace

void GtkDialogs::message(const std::string& title, const std::string& text, MessageKind kind,
                         std::function<void()> closed) {
  auto app = app_.lock();
  if (!app) return;
  GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  app->run_on_main([type, title, text, closed = std::move(closed)]() mutable {
    open_dialog(type, GTK_BUTTONS_OK, title, text, [closed = std::move(closed)](bool) {
      if (closed) closed();
    });
  });
}

void GtkDialogs::confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) {
  auto app = app_.lock();
  if (!app) return;
  app->run_on_main([title, text, answered = std::move(answered)]() mutable {
    open_dialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text, std::move(answered));
  });
}

}  // namespace quillora::framework::gtk
