#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/dialogs.h"

namespace quillora::framework::gtk {

// Message and confirmation dialogs as GTK message dialogs, file dialogs as
// GtkFileChooserNative (the desktop portal's chooser where one is in use), all answered
// without blocking the loop. One file dialog at a time: a second request while one is
// open is answered "no choice" and the open one is brought forward.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::weak_ptr<App> app) : app_(std::move(app)) {}
  void message(const std::string& title, const std::string& text, MessageKind kind,
               std::function<void()> closed) override;
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) override;
  void open_file(const FileDialogOptions& options, FileChosen chosen) override;
  void save_file(const FileDialogOptions& options, FileChosen chosen) override;

 private:
  void file_dialog(bool save, FileDialogOptions options, FileChosen chosen);
  std::weak_ptr<App> app_;
  // The GtkFileChooserNative being shown; read and written on the main thread only.
  std::shared_ptr<void*> open_chooser_ = std::make_shared<void*>(nullptr);
};

// Shows a message and waits until the user closes it or `limit` has passed, for a launch
// that ends right after it (no application runs yet). Needs initialize_gtk.
void show_message_and_wait(const std::string& title, const std::string& text, std::chrono::seconds limit);

// The "dialog" facility: manages a GtkDialogs as the application's `Dialogs`.
std::unique_ptr<Facility> make_dialog_facility();

}  // namespace quillora::framework::gtk
