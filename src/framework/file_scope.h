#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

// What the pages' file access may touch. The fixed part is a rule the application
// gives (its resource and recordings folders); on top of it come the files the user
// picked in a dialog in this run. A file named in a save dialog may also be written,
// once, by the window that asked (the export of a page's text).
namespace quillora::framework {

class FileScope {
 public:
  // Whether `path` may be read, given the files granted so far.
  using Rule = std::function<bool(const std::filesystem::path& path, const std::vector<std::filesystem::path>& granted)>;
  explicit FileScope(Rule rule) : rule_(std::move(rule)) {}

  bool allows_read(const std::filesystem::path& path) const;
  // A file the user picked in an open dialog: readable from now on.
  void grant(const std::filesystem::path& path);
  // A file the user named in a save dialog: readable, and writable once by `window_label`.
  void grant_save_target(const std::filesystem::path& path, const std::string& window_label);
  // Whether `window_label` may write `path` now; a yes uses the permission up.
  bool take_save_target(const std::filesystem::path& path, const std::string& window_label);

 private:
  struct SaveTarget {
    std::filesystem::path path;
    std::string window_label;
  };
  Rule rule_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> granted_;
  std::vector<SaveTarget> save_targets_;
};

}  // namespace quillora::framework
