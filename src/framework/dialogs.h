#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora::framework {

enum class MessageKind { Info, Warning, Error };

// One entry of a file dialog's type list: "JSON" with {"json"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  // A file name to offer, or a whole path (its folder is where the dialog starts).
  std::string default_path;
  // The window the dialog belongs to; it stays above it.
  std::string parent_label;
};

// A path the user chose, or none when the dialog was closed without a choice.
using FileChosen = std::function<void(std::optional<std::filesystem::path>)>;

// Native message, confirmation and file dialogs. Calls may come from any thread; the
// answer arrives on the main thread once the user has closed the dialog.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(const std::string& title, const std::string& text, MessageKind kind,
                       std::function<void()> closed) = 0;
  virtual void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) = 0;
  // Lets the user pick one existing file.
  virtual void open_file(const FileDialogOptions& options, FileChosen chosen) {
    (void)options;
    if (chosen) chosen(std::nullopt);
  }
  // Lets the user name a file to write (an existing one only after confirming).
  virtual void save_file(const FileDialogOptions& options, FileChosen chosen) {
    (void)options;
    if (chosen) chosen(std::nullopt);
  }
};

}  // namespace quillora::framework
