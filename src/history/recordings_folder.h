#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillora::history {

// Why a recording is removed; the log words of a recording that stays differ by it.
enum class RecordingRemoval {
  retention,  // its entry aged out
  deletion,   // its entry was deleted
  clearing,   // the whole history was cleared
};

// The recordings folder of the history (`<data>/recordings`). A recording is written
// under a hidden name and takes its own name, on disk, just before the row that names it
// is committed; a name is checked before every read or delete (history_names.h). Holds no state but its path:
// any thread may call any operation.
class RecordingsFolder {
 public:
  explicit RecordingsFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& path() const { return dir_; }
  // Makes the folder when it is missing.
  Status create() const;

  // The recording (16-bit PCM WAV) under a new hidden name, 0600, flushed to disk.
  Result<std::filesystem::path> write_partial(std::span<const float> samples) const;
  // Gives the written recording its name without ever replacing a file of that name.
  Status place(const std::filesystem::path& partial, std::string_view name) const;
  // The modification second of a hidden partial recording that was written whole (a WAV
  // file whose header sizes match its length); nothing for any other.
  std::optional<int64_t> complete_partial(std::string_view name) const;
  // Removes a recording that will not be named.
  static void discard(const std::filesystem::path& partial);
  // Whether anything (a file, a link, a folder) holds the name.
  bool holds(std::string_view name) const;
  // Where a recording of that name lives, whether or not it exists; an invalid name is
  // the error.
  Result<std::filesystem::path> path_of(std::string_view file_name) const;

  // Removes the recording a row names: nothing for a row without one (an empty name or
  // an imported file), a name that is not valid is refused and logged, a failure logged.
  void remove(std::string_view name, RecordingRemoval why) const;
  // The recordings of ours in the folder (files or links), with the hidden partial ones
  // when asked.
  std::vector<std::string> list(bool partial_too) const;
  // Removes each of `candidates` that `named` does not hold.
  void remove_unnamed(const std::vector<std::string>& candidates, const std::unordered_set<std::string>& named) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace quillora::history
