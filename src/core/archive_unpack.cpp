/*
 * Unpacks a zip or gzipped tar archive below one folder, passing each entry through checks before
 * anything of it is written. An entry's path is split into plain components, its type is checked,
 * and a placement, either the caller's or the entry's own path, decides where it lands. The
 * destination is tested against the resolved root before writing and again afterwards, when links
 * on disk can be followed. The first error ends the run, and entries already written stay on disk.
 */
#include "core/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/utf8.h"

namespace quillora {
namespace fs = std::filesystem;
namespace {

// Frees the libarchive handle on every return path, early errors included.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no text for a failure, in which case its string is null and the fallback is
// used.
std::string archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string(fallback);
}

// True for "C:" and also for "c:file", where the drive letter and the name share one component.
bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Compares whole components, so "/out/ab" is not inside "/out/a", as a plain string prefix test
// would claim. The root counts as inside itself. Links and ".." are not resolved here; callers
// pass normalised paths.
bool inside(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

tl::unexpected<UnpackError> failed(UnpackFailure failure, std::string entry, std::string message) {
  return tl::unexpected(UnpackError{failure, std::move(entry), std::move(message)});
}

// The written file reaches the disk before the unpacking goes on.
Status sync_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link, so a link's target is
  // never synced in place of the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::strerror(errno));
  if (::fsync(fd) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  ::close(fd);
  return ok();
}

std::optional<ArchivePlacement> own_path(const ArchiveEntryView& entry) {
  fs::path relative;
  for (const auto& part : entry.components) relative /= part;
  return ArchivePlacement{relative, entry.executable};
}

}  // namespace

// Splits by hand so that both separators count on every platform: "a//b\\.\\c" gives a, b and c,
// while "a/../b" is refused even though it would stay inside.
Result<std::vector<std::string>> safe_entry_components(std::string_view path) {
  auto unsafe = [&] { return fail(fmt::format("archive contains an unsafe path '{}'", path)); };
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return unsafe();
  std::vector<std::string> components;
  size_t start = 0;
  bool first = true;
  // The bound includes the size itself, so an empty path or one ending in a separator gets a last
  // pass with an empty part, which is dropped.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (first && (part == "." || is_drive_prefix(part))) return unsafe();
    if (part == "..") return unsafe();
    if (!part.empty() && part != ".") components.emplace_back(part);
    if (!part.empty()) first = false;
    start = end + 1;
  }
  // Reached with nothing collected when the path is empty.
  if (components.empty()) return unsafe();
  return components;
}

tl::expected<void, UnpackError> unpack_archive(const fs::path& archive_path, const fs::path& target_dir,
                                               const UnpackOptions& options) {
  std::error_code ec;
  // Resolved once, so that the writer's symbolic-link guard only meets our own folders.
  const fs::path root = fs::canonical(target_dir, ec);
  if (ec) {
    return failed(UnpackFailure::target, "", fmt::format("cannot resolve {}: {}", target_dir.string(), ec.message()));
  }

  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return failed(UnpackFailure::open, "", "cannot create the archive reader");
  // Only the requested format is enabled; the archive's kind is not detected from its content.
  if (options.format == ArchiveFormat::zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  // PERM applies the modes set below without the umask. The two SECURE options make the writer
  // itself refuse to go through symbolic links or "..", in addition to the checks here.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return failed(UnpackFailure::open, "", archive_error(reader.get(), "cannot open the archive"));
  }

  uint64_t written_total = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings rank above failures in libarchive's codes, so an entry with a mere header warning
    // is still unpacked.
    if (status < ARCHIVE_WARN) {
      return failed(UnpackFailure::header, "", archive_error(reader.get(), "cannot read the archive"));
    }

    const char* raw_path = archive_entry_pathname(entry);
    // Copied because the entry's pathname is replaced by the destination later, while errors and
    // the view still need the archive's own name.
    const std::string path = raw_path ? raw_path : "";
    if (!is_valid_utf8(path)) return failed(UnpackFailure::entry, "", "archive entry path is not valid UTF-8");
    if (path.empty()) continue;
    auto components = safe_entry_components(path);
    if (!components) return failed(UnpackFailure::entry, path, components.error().message);

    const mode_t type = archive_entry_filetype(entry);
    // A hard link can carry the type of a regular file, so its link target is tested as well as
    // the type.
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      if (options.skip_unsupported) continue;
      return failed(UnpackFailure::entry, path, fmt::format("archive contains unsupported link entry '{}'", path));
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      if (options.skip_unsupported) continue;
      return failed(UnpackFailure::entry, path, fmt::format("archive contains unsupported entry type '{}'", path));
    }

    const bool folder = type == AE_IFDIR;
    // Any one of the three execute bits is enough: 0744 & 0111 is 0100, so executable, while 0644
    // & 0111 is 0.
    const ArchiveEntryView view{path, *components, folder, (archive_entry_perm(entry) & 0111) != 0};
    std::optional<ArchivePlacement> placement;
    if (options.place) {
      auto placed = options.place(view);
      if (!placed) return failed(UnpackFailure::refused, path, placed.error().message);
      placement = std::move(*placed);
    } else {
      placement = own_path(view);
    }
    // No placement means skip. The next header read passes over the unread content, which does not
    // count towards max_bytes.
    if (!placement) continue;

    // Normalising exposes a placement that climbs out: with root /out, "a/../../b" becomes /b and
    // fails the test. An absolute placement would replace the root in the join, hence its own
    // check.
    const fs::path destination = (root / placement->relative).lexically_normal();
    if (placement->relative.empty() || placement->relative.is_absolute() || !inside(root, destination)) {
      return failed(UnpackFailure::escaped, path, fmt::format("archive entry escaped extraction directory '{}'", path));
    }
    archive_entry_set_pathname(entry, destination.c_str());
    archive_entry_set_perm(entry, folder || placement->executable ? 0755 : 0644);

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return failed(UnpackFailure::create, path, archive_error(writer.get(), "cannot write an archive entry"));
    }
    if (!folder) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Stricter than for headers: even a warning ends the unpacking, as the content may be
        // damaged.
        if (r != ARCHIVE_OK) {
          return failed(UnpackFailure::content, path, archive_error(reader.get(), "cannot read the archive"));
        }
        // Counted before writing, so the block that crosses the limit is not written. With a limit
        // of 100, blocks of 60 and 50 bytes stop at 110 with 60 handed to the writer; exactly 100
        // is allowed.
        written_total += size;
        if (written_total > options.max_bytes) {
          return failed(UnpackFailure::too_large, path, "the archive's content is too large");
        }
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          return failed(UnpackFailure::write, path, archive_error(writer.get(), "cannot write an archive entry"));
        }
      }
    }
    // Comes before the sync, so that the writer has finished with the file by then.
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return failed(UnpackFailure::write, path, archive_error(writer.get(), "cannot write an archive entry"));
    }
    // The writer resolved the path itself: make sure it landed where we meant.
    const fs::path landed = fs::weakly_canonical(destination, ec);
    if (ec || !inside(root, landed)) {
      return failed(UnpackFailure::escaped, path, fmt::format("archive entry escaped extraction directory '{}'", path));
    }
    if (!folder) {
      if (auto synced = sync_file(destination); !synced) {
        return failed(UnpackFailure::write, path, synced.error().message);
      }
    }
  }
  // Closing applies what the writer put off, such as folder times, so errors can still appear
  // here.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return failed(UnpackFailure::write, "", archive_error(writer.get(), "cannot finish writing the archive entries"));
  }
  return {};
}

}  // namespace quillora
