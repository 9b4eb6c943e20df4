#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What the pages' file access may touch. The fixed part is a rule the application
// gives (its resource and recordings folders); on top of it come the files the user
// picked in a dialog in this run. A file named in a save dialog may also be written,
// once, by the window that asked (the export of a page's text). Reads also count the
// bytes each window has in flight (read and not yet handed over), so that a page
// starting many reads at once cannot make the program hold them all.
namespace quillora::framework {

inline constexpr uint64_t kMaxPageReadBytesInFlight = uint64_t{256} << 20;

class FileScope {
 public:
  // Whether `path` may be read, given the files granted so far.
  using Rule = std::function<bool(const std::filesystem::path& path, const std::vector<std::filesystem::path>& granted)>;
  explicit FileScope(Rule rule, uint64_t max_read_bytes_in_flight = kMaxPageReadBytesInFlight)
      : rule_(std::move(rule)), max_read_bytes_in_flight_(max_read_bytes_in_flight) {}

  bool allows_read(const std::filesystem::path& path) const;
  // A file the user picked in an open dialog: readable from now on.
  void grant(const std::filesystem::path& path);
  // A file the user named in a save dialog: readable, and writable once by `window_label`.
  void grant_save_target(const std::filesystem::path& path, const std::string& window_label);
  // Whether `window_label` may write `path` now; a yes uses the permission up.
  bool take_save_target(const std::filesystem::path& path, const std::string& window_label);

  // Counts `bytes` of a read as in flight for `window_label`; false, counting nothing,
  // when that would take the window past the limit. Each yes is given back once.
  bool take_read_bytes(const std::string& window_label, uint64_t bytes);
  void give_back_read_bytes(const std::string& window_label, uint64_t bytes);

 private:
  struct SaveTarget {
    std::filesystem::path path;
    std::string window_label;
  };
  Rule rule_;
  uint64_t max_read_bytes_in_flight_;
  mutable std::mutex mutex_;
  std::map<std::string, uint64_t> read_bytes_in_flight_;
  std::vector<std::filesystem::path> granted_;
  std::vector<SaveTarget> save_targets_;
};

}  // namespace quillora::framework
