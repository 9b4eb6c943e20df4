/*
 * Writes, names, lists and deletes the WAV files of the recordings folder. A new recording goes
 * through write_partial, which flushes it under a hidden name, and then place, which renames it
 * and flushes the folder; discard drops one that will not be named. For files left behind,
 * complete_partial tells whole partial recordings from cut-off ones, and list supplies names that
 * remove_unnamed compares with those the history holds. The order of flush, rename and folder
 * flush is what lets a database row rely on its file.
 */
#include "history/recordings_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "history/history_names.h"
#include "transcription/wav_encoding.h"

namespace quillora::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::history";

// `err` is a copy of errno taken by the caller, before another call can overwrite it.
tl::unexpected<Error> io_error(std::string_view what, const fs::path& path, int err) {
  return fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

}  // namespace

Status RecordingsFolder::create() const {
  std::error_code ec;
  if (fs::exists(dir_, ec)) return ok();
  fs::create_directories(dir_, ec);
  if (ec) return fail(fmt::format("Failed to create recordings directory {}: {}", dir_.string(), ec.message()));
  log::debug(kLog, "Created recordings directory: \"{}\"", dir_.string());
  return ok();
}

Result<fs::path> RecordingsFolder::write_partial(std::span<const float> samples) const {
  auto bytes = transcription::encode_wav_pcm16(samples);
  if (!bytes) return tl::unexpected(bytes.error());
  // mkostemps replaces the six X in place and needs them right before the suffix, whose length it
  // is given; hence the writable string.
  std::string path = (dir_ / fmt::format("{}XXXXXX{}", kPartialRecordingPrefix, kPartialRecordingSuffix)).string();
  // Created 0600 under a name nobody else holds.
  const int fd = ::mkostemps(path.data(), static_cast<int>(kPartialRecordingSuffix.size()), O_CLOEXEC);
  if (fd < 0) return io_error("Failed to create WAV file in", dir_, errno);
  auto fail_with = [&](int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return io_error("Failed to write WAV file", path, err);
  };
  const char* data = bytes->data();
  size_t left = bytes->size();
  // write may take only part of the data, so the loop moves on by what was accepted; an
  // interrupted call is simply repeated.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The contents must be on disk before place gives the file its name, or a crash could leave a
  // named but incomplete recording.
  if (::fsync(fd) != 0) return fail_with(errno);
  // Does not go through fail_with, which would close the descriptor a second time; by then its
  // number could belong to another thread's file.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return io_error("Failed to write WAV file", path, err);
  }
  return fs::path(path);
}

Status RecordingsFolder::place(const fs::path& partial, std::string_view name) const {
  const fs::path target = dir_ / std::string(name);
  // The check for an existing name and the rename are one step in the kernel; a separate check
  // beforehand could let another writer's file be replaced.
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Only these two mean that the flag or the call is unsupported. Any other error, such as
    // EEXIST for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS) return io_error("Failed to name WAV file", target, errno);
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (::link(partial.c_str(), target.c_str()) != 0) return io_error("Failed to name WAV file", target, errno);
    ::unlink(partial.c_str());
  }
  // The new name is on disk before anything that names it is.
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return io_error("Failed to name WAV file", target, errno);
  const int synced = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  // EINVAL is how a file system says it cannot sync a folder, so it does not count as a failure.
  if (synced != 0 && synced != EINVAL) {
    // Not known to be on disk: taken back, so that no row names it.
    ::unlink(target.c_str());
    return io_error("Failed to name WAV file", target, synced);
  }
  return ok();
}

std::optional<int64_t> RecordingsFolder::complete_partial(std::string_view name) const {
  if (!is_partial_recording_name(name)) return std::nullopt;
  const fs::path path = dir_ / std::string(name);
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO; the
  // S_ISREG test below then drops whatever is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  unsigned char header[44];
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, header, sizeof header, 0) == 44;
  ::close(fd);
  if (!read) return std::nullopt;
  // Reads a little-endian number. Each byte is widened first, so shifting the top one by 24 stays
  // in unsigned arithmetic.
  const auto u32 = [&](size_t at) {
    return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
           uint32_t{header[at + 3]} << 24;
  };
  // The header this folder's writer puts first; both sizes agree with the file's: the
  // whole recording was written (the writer flushes before anything can name it).
  const bool ours = std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
                    std::memcmp(header + 36, "data", 4) == 0;
  // 1024 samples make 2048 data bytes and a file of 2092: the RIFF size 2084 + 8 and the data size
  // 2048 + 44 must both give that. The sums are 64-bit, so a size near 4 GiB cannot wrap round to
  // a match.
  if (!ours || uint64_t{u32(4)} + 8 != static_cast<uint64_t>(st.st_size) ||
      uint64_t{u32(40)} + 44 != static_cast<uint64_t>(st.st_size))
    return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// The error is dropped on purpose: a partial file that is already gone needs no handling.
void RecordingsFolder::discard(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial, ec);
}

bool RecordingsFolder::holds(std::string_view name) const {
  std::error_code ec;
  // Looks at the name itself without following a link, so a dangling link still counts as holding
  // it.
  return fs::exists(fs::symlink_status(dir_ / std::string(name), ec));
}

Result<fs::path> RecordingsFolder::path_of(std::string_view file_name) const {
  if (auto valid = validate_recording_file_name(file_name); !valid) return tl::unexpected(valid.error());
  return dir_ / std::string(file_name);
}

void RecordingsFolder::remove(std::string_view name, RecordingRemoval why) const {
  // An imported file has no recording.
  if (name.empty() || name.starts_with(kImportedFilePrefix)) return;
  if (auto valid = validate_recording_file_name(name); !valid) {
    if (why == RecordingRemoval::clearing)
      log::error(kLog, "Refusing to delete file with invalid name '{}': {}", name, valid.error().message);
    else
      log::error(kLog, "Refusing to delete recording for invalid file path '{}': {}", name, valid.error().message);
    return;
  }
  const fs::path path = dir_ / std::string(name);
  std::error_code ec;
  // A recording that is already gone is no error and is not logged. A link is judged and removed
  // as itself, leaving its target alone.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  // remove also returns false when the file vanished since the check; only a set `ec` marks a real
  // failure.
  if (!fs::remove(path, ec) && ec) {
    if (why == RecordingRemoval::deletion)
      log::error(kLog, "Failed to delete audio file {}: {}", name, ec.message());
    else
      log::error(kLog, "Failed to delete WAV file {}: {}", name, ec.message());
  } else if (why == RecordingRemoval::retention) {
    log::debug(kLog, "Deleted old WAV file: {}", name);
  }
}

std::vector<std::string> RecordingsFolder::list(bool partial_too) const {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the walk and returns the names found so far; a missing folder gives an empty
  // list.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_recording_file_name(name) && !(partial_too && is_partial_recording_name(name))) continue;
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink) names.push_back(name);
  }
  return names;
}

// The names are joined to the folder unchecked, so `candidates` should be plain names such as list
// returns. A recording already placed whose row is not yet in `named` would be deleted if it were
// among them.
void RecordingsFolder::remove_unnamed(const std::vector<std::string>& candidates,
                                      const std::unordered_set<std::string>& named) const {
  size_t removed = 0;
  for (const auto& name : candidates) {
    if (named.contains(name)) continue;
    std::error_code remove_ec;
    if (fs::remove(dir_ / name, remove_ec)) ++removed;
    else if (remove_ec) log::error(kLog, "Failed to delete WAV file {}: {}", name, remove_ec.message());
  }
  if (removed > 0) log::info(kLog, "Removed {} recordings no history entry names", removed);
}

}  // namespace quillora::history
