#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/result.h"

namespace quillora {

// The plain name components of an archive entry path, with "/" and "\" both as
// separators and "." components and repeated separators dropped. A root, a drive
// prefix, a leading "." or any ".." component makes the path unsafe:
// "archive contains an unsafe path '<path>'".
Result<std::vector<std::string>> safe_entry_components(std::string_view path);

enum class ArchiveFormat { tar_gz, zip };

// A folder or regular file of the archive, its path already found safe.
struct ArchiveEntryView {
  const std::string& path;                     // as the archive names it
  const std::vector<std::string>& components;  // safe_entry_components(path)
  bool folder = false;
  bool executable = false;  // the archive gives it an execute bit
};

// Where an entry lands, relative to the target folder, and whether it is a program.
struct ArchivePlacement {
  std::filesystem::path relative;
  bool executable = false;
};

struct UnpackOptions {
  ArchiveFormat format = ArchiveFormat::tar_gz;
  // Links (symbolic or hard), devices, fifos and sockets: skipped when true; otherwise
  // they end the unpacking ("archive contains unsupported link entry '<path>'",
  // "archive contains unsupported entry type '<path>'").
  bool skip_unsupported = false;
  // Where each folder or file goes: nothing skips it, an error ends the unpacking with
  // it (UnpackFailure::refused). Unset: each entry at its own path.
  std::function<Result<std::optional<ArchivePlacement>>(const ArchiveEntryView&)> place;
  // The most content bytes written, all entries together.
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
};

enum class UnpackFailure {
  target,     // the target folder cannot be resolved
  open,       // the archive cannot be opened
  header,     // an entry's header cannot be read
  entry,      // an entry's path or type is refused (not UTF-8, unsafe, a link...)
  refused,    // the placement refused the entry
  escaped,    // the entry would land outside the target folder
  too_large,  // past UnpackOptions::max_bytes
  content,    // an entry's content cannot be read (a bad checksum among others)
  create,     // an entry cannot be created on disk
  write,      // an entry's content cannot be written or synced
};

struct UnpackError {
  UnpackFailure failure;
  std::string entry;  // the entry's path as the archive names it; empty before the first
  std::string message;
};

// Unpacks an archive into `target_dir`, which must exist: the program's one unpacker.
// Entries with an empty path are skipped; a path that is not valid UTF-8 or is unsafe
// ends the unpacking. Folders get mode 0755, files 0644 or 0755 when placed as
// executable (the archive's own modes are never used); modification times are kept,
// existing files are overwritten and every file is synced to disk. Nothing is ever
// written outside `target_dir`, whatever links it already holds. A warning reading an
// entry's content is an error.
tl::expected<void, UnpackError> unpack_archive(const std::filesystem::path& archive,
                                               const std::filesystem::path& target_dir,
                                               const UnpackOptions& options);

}  // namespace quillora
