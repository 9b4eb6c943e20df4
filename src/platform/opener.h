#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::platform {

// Opens URLs and paths with the user's own programs: a web or mail link in the browser
// or mail program, a folder in the file manager.
class Opener {
 public:
  virtual ~Opener() = default;
  // A URL of the schemes http, https, mailto or tel.
  virtual Status open_url(std::string_view url) = 0;
  // An existing absolute path, with the program the system associates with it.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows an existing item in its folder.
  virtual Status reveal_item(const std::filesystem::path& path) = 0;
};

// The checks every opener makes before anything starts, so that no value can be taken
// for an option of the helper program: a URL must start with one of the four schemes
// and hold no white space or control characters; a path must be absolute, exist and
// hold no control characters. The error texts are the ones the callers pass on.
Status validate_url_for_opening(std::string_view url);
Status validate_path_for_opening(const std::filesystem::path& path);

// The argument vector that hands one validated target to `launcher`: {"xdg-open", t}, or
// {"gio", "open", "--", t} for GLib's gio tool (which reads "--" as the end of options).
std::vector<std::string> opener_argv(const std::filesystem::path& launcher, std::string_view target);

struct SystemOpenerOptions {
  // The helper program; none: "xdg-open", else "gio", from PATH.
  std::optional<std::filesystem::path> launcher;
  // How long to wait for the helper's verdict. A helper still running then (one that
  // stays in the foreground with the program it started) counts as success and is
  // reaped when it ends.
  std::chrono::milliseconds wait = std::chrono::milliseconds(5000);
};

// The desktop's opener (linux/): runs the helper with an argument vector, never a shell.
std::unique_ptr<Opener> make_system_opener(SystemOpenerOptions options = {});

}  // namespace quillora::platform
