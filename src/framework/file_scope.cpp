/*
 * Keeps the grants that dialogs hand out and the byte counts of running reads, all behind one
 * mutex. The take methods check and consume under a single lock, so two threads cannot both spend
 * one permission or the same room. Save targets match on normalized path and window together.
 */
#include "framework/file_scope.h"

#include <algorithm>

namespace quillora::framework {

namespace {
// Older save permissions are dropped beyond this many: each is meant for the write
// that follows its dialog.
constexpr size_t kMaxSaveTargets = 8;
}  // namespace

bool FileScope::allows_read(const std::filesystem::path& path) const {
  std::vector<std::filesystem::path> granted;
  {
    std::lock_guard lock(mutex_);
    granted = granted_;
  }
  // Runs on the copy, outside the lock, so a slow rule holds nobody up; an empty rule refuses
  // everything.
  return rule_ && rule_(path, granted);
}

void FileScope::grant(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (std::find(granted_.begin(), granted_.end(), path) == granted_.end()) granted_.push_back(path);
}

void FileScope::grant_save_target(const std::filesystem::path& path, const std::string& window_label) {
  // Must come before the lock: grant() takes the same non-recursive mutex.
  grant(path);
  std::lock_guard lock(mutex_);
  save_targets_.push_back({path.lexically_normal(), window_label});
  if (save_targets_.size() > kMaxSaveTargets) save_targets_.erase(save_targets_.begin());
}

bool FileScope::take_save_target(const std::filesystem::path& path, const std::string& window_label) {
  if (!path.is_absolute()) return false;
  const auto wanted = path.lexically_normal();
  std::lock_guard lock(mutex_);
  auto it = std::find_if(save_targets_.begin(), save_targets_.end(), [&](const SaveTarget& t) {
    return t.window_label == window_label && t.path == wanted;
  });
  if (it == save_targets_.end()) return false;
  save_targets_.erase(it);
  return true;
}

bool FileScope::take_read_bytes(const std::string& window_label, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  uint64_t& held = read_bytes_in_flight_[window_label];
  // held stays within the limit, so this cannot wrap, as held + bytes could. With a limit of 256
  // and 200 held, 57 is refused and 56 passes.
  if (bytes > max_read_bytes_in_flight_ - held) {
    // Drops the entry that the lookup above made for a new window.
    if (held == 0) read_bytes_in_flight_.erase(window_label);
    return false;
  }
  held += bytes;
  return true;
}

void FileScope::give_back_read_bytes(const std::string& window_label, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = read_bytes_in_flight_.find(window_label);
  if (it == read_bytes_in_flight_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) read_bytes_in_flight_.erase(it);
}

}  // namespace quillora::framework
