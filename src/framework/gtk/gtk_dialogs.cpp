/*
 * Shows GTK message, question and file dialogs and passes the user's choice to a callback. The
 * GtkDialogs methods hand the work to the main thread through run_on_main; a GTK "response" signal
 * later runs on_response or on_file_response, which closes the dialog, calls the callback and
 * frees the heap record that carried it. File dialogs also share a slot holding the open chooser,
 * filled before it is shown and cleared on its response. show_message_and_wait stands apart: it
 * needs no App and blocks in a nested GTK loop.
 */
#include "framework/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include "framework/gtk/window_host.h"
#include "platform/user_dirs.h"

namespace quillora::framework::gtk {

namespace {

struct Answer {
  std::function<void(bool)> fn;
};

// Only OK and Yes count as yes; Cancel, or closing the window, gives false. The dialog is
// destroyed before the callback runs, so a callback that opens another dialog does not stack it on
// this one.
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
  // on_response deletes this Answer, so a dialog may respond only once; destroying the dialog in
  // the handler sees to that.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Answer{std::move(answered)});
  gtk_widget_show(dialog);
}

}  // namespace

void show_message_and_wait(const std::string& title, const std::string& text, std::chrono::seconds limit) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  struct Wait {
    GtkWidget* dialog;
    bool timed_out = false;
  } wait{dialog};
  // The timer holds a pointer to `wait` on this stack frame, so it must be gone before the
  // function returns: it either fires and removes itself or is removed below.
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        w->timed_out = true;
        // Responding makes gtk_dialog_run return, just as a click on the button would.
        gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_CLOSE);
        return G_SOURCE_REMOVE;
      },
      &wait);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  // A timer that fired has already removed itself, and g_source_remove complains about an id that
  // no longer exists.
  if (!wait.timed_out) g_source_remove(timer);
  // No main loop need be running after this call, so the pending events are worked off here to let
  // the window really leave the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

namespace {

struct FileAnswer {
  FileChosen fn;
  std::shared_ptr<void*> open_slot;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<FileAnswer*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  *answer->open_slot = nullptr;
  // The slot is cleared above, before the callback runs, so a callback that asks for another file
  // dialog finds it free. A native dialog belongs to its creator: destroying it takes it off the
  // screen, and the unref gives up the reference gtk_file_chooser_native_new returned.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  if (answer->fn) answer->fn(std::move(chosen));
  delete answer;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      std::string upper = ext;
      for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      // The patterns are case-sensitive: "pdf" adds *.pdf and *.PDF, while "PDF" or "001" equals
      // its own upper case and adds one pattern.
      if (upper != ext) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A whole path starts in its folder; a bare name (or a path whose folder is gone) starts
// in the user's Documents folder when the desktop names one.
void apply_default_path(GtkFileChooser* chooser, bool save, const std::string& default_path) {
  if (default_path.empty()) return;
  std::filesystem::path given(default_path);
  std::error_code ec;
  std::filesystem::path folder;
  if (given.is_absolute() && std::filesystem::is_directory(given.parent_path(), ec)) folder = given.parent_path();
  else if (auto documents = platform::user_dir(platform::UserDir::Documents);
           documents && std::filesystem::is_directory(*documents, ec))
    folder = *documents;
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // With "/data/notes/a.txt" and that folder present, the chooser starts in /data/notes and a save
  // offers a.txt; "/data/notes/" has an empty file name, so only the folder is set.
  const std::string name = given.filename().string();
  if (save && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
}

}  // namespace

void GtkDialogs::open_file(const FileDialogOptions& options, FileChosen chosen) {
  file_dialog(false, options, std::move(chosen));
}

void GtkDialogs::save_file(const FileDialogOptions& options, FileChosen chosen) {
  file_dialog(true, options, std::move(chosen));
}

void GtkDialogs::file_dialog(bool save, FileDialogOptions options, FileChosen chosen) {
  auto app = app_.lock();
  if (!app) return;
  std::weak_ptr<App> weak = app_;
  // The lambda holds the slot itself and a weak App, so it neither relies on this object still
  // existing nor keeps the application alive while it waits its turn.
  app->run_on_main([slot = open_chooser_, weak, save, options = std::move(options), chosen = std::move(chosen)]() mutable {
    auto owner = weak.lock();
    if (!owner) return;
    if (*slot) {
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(*slot));
      if (chosen) chosen(std::nullopt);
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto host = std::dynamic_pointer_cast<WindowHost>(owner->state<Windows>()))
      if (GtkWidget* window = host->toplevel(options.parent_label)) parent = GTK_WINDOW(window);
    const std::string title = !options.title.empty() ? options.title : save ? "Save File" : "Open File";
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, save, options.default_path);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    *slot = native;
    auto* answer = new FileAnswer{std::move(chosen), slot};
    g_signal_connect(native, "response", G_CALLBACK(on_file_response), answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
}

namespace {
class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  Status start(App& app) override {
    app.manage<Dialogs>(std::make_shared<GtkDialogs>(app.weak_from_this()));
    return ok();
  }
};
}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

void GtkDialogs::message(const std::string& title, const std::string& text, MessageKind kind,
                         std::function<void()> closed) {
  auto app = app_.lock();
  if (!app) return;
  GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  app->run_on_main([type, title, text, closed = std::move(closed)]() mutable {
    // open_dialog reports a yes or no, but a message has only its closing to report, so the answer
    // is dropped.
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
