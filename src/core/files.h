#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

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

// A file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const noexcept { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What a file of the kind `mode` (a stat() st_mode) is, in words for a message: "a
// folder", "a named pipe", "a socket", "a device", or "a regular file".
std::string_view file_kind_text(unsigned mode);

// Opens an existing regular file (links followed) for reading and never waits on it:
// a named pipe, a socket, a device or a folder is refused at once, before it is opened
// where the path says what it is, and again on the open descriptor (the path may have
// been replaced in between). Errors name the path: "cannot open <path>" for one that is
// not there or not readable, "<path> is a folder", "<path> is not a regular file (a named
// pipe)".
Result<FileHandle> open_regular_file(const std::filesystem::path& path);

}  // namespace quillora
