#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quillora {

// Writes `bytes` to `path` so that readers see either the old file or the whole new
// one: a temporary file in the same folder, flushed to disk, then renamed over the
// target. The folder is created when missing. `mode` is the new file's permission bits.
// The temporary is named ".<name>.tmp-<process id>-<16 hex digits>". After a successful
// save, temporaries of the same target that an interrupted save left behind are removed:
// those of ended processes, and those of this process that no save is writing any more.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);

// Creates `dir` and any missing folder above it. The folders it creates are ours and
// owner-only (0700); folders that exist already keep their mode.
Status create_private_directories(const std::filesystem::path& dir);

// The permission bits of an existing file, or `fallback` when there is none: a file of
// the user's that we rewrite keeps the mode they gave it.
std::filesystem::perms mode_or(const std::filesystem::path& path, std::filesystem::perms fallback);

// Moves an unreadable stored file out of the way as "<name>.unreadable-<ms>" in the same
// folder, so that nothing the user had is lost when a fresh file replaces it.
// Returns the new path.
Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path, int64_t now_ms);

// Writes all of `bytes` to `fd`, again after an interrupted write. Answers 0, or the errno
// of the write that failed.
int write_fully(int fd, std::string_view bytes);

// Flushes a folder's entries to disk, so that a rename or a new name in it lasts (a folder
// that cannot be opened is left as it is).
void sync_directory(const std::filesystem::path& dir);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace quillora
