/*
 * Decides whether a path given as text may be written or read, and reads the bytes of an accepted
 * import. validate_export_path trims the text, tests its form, resolves it with canonical_path,
 * compares the result with the folders from writable_export_roots and only then looks at the file
 * itself. Resolving comes before comparing because a link or ".." could otherwise lead out of
 * those folders. Nothing is kept between calls; a path accepted in read mode is what
 * read_import_file expects.
 */
#include "commands/export_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/user_dirs.h"

namespace quillora::commands {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative XDG_CONFIG_HOME gives way to $HOME/.config, and HOME must be
// absolute as well; with neither, the config folder is left out of the roots.
std::optional<fs::path> config_dir() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/')
    return fs::path(value) / paths::kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".config" / paths::kAppIdentifier;
  return std::nullopt;
}

// The four-iterator std::equal also compares lengths, so /a/b and /a/b/c differ, while /a//b
// equals /a/b because components are compared and not text.
bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Whether the last component has exactly `extension` (a leading dot starts no extension).
bool has_extension(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  // The last dot counts: "backup.tar.json" has "json", ".json" has none since its dot is at 0, and
  // "a.JSON" does not match "json".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == extension;
}

// A folder keeps the short text the pages have always shown; any other kind is named.
Result<fs::path> not_a_file(std::string_view label, const fs::path& path, unsigned mode) {
  if (S_ISDIR(mode)) return fail(fmt::format("Path for {} must point to a file", label));
  return fail(fmt::format("Path for {} must point to a regular file: '{}' is {}", label, path.string(),
                          file_kind_text(mode)));
}

}  // namespace

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// realpath needs every component to exist, so a file yet to be created cannot be passed here;
// write mode resolves its parent instead.
Result<fs::path> canonical_path(const fs::path& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return fail(os_error_text(errno));
  return fs::path(buffer);
}

std::vector<fs::path> writable_export_roots() {
  std::vector<std::optional<fs::path>> candidates{
      paths::app_data_dir(), config_dir(), platform::user_dir(platform::UserDir::Download),
      platform::user_dir(platform::UserDir::Documents), platform::user_dir(platform::UserDir::Desktop)};
  std::vector<fs::path> roots;
  for (auto& candidate : candidates) {
    if (!candidate || candidate->empty()) continue;
    bool repeat = false;
    for (const auto& root : roots) repeat |= same_components(root, *candidate);
    if (!repeat) roots.push_back(std::move(*candidate));
  }
  return roots;
}

bool path_within_roots(std::vector<fs::path> roots, const fs::path& path) {
  for (const auto& root : roots) {
    auto canonical = canonical_path(root);
    if (!canonical) continue;
    auto p = path.begin();
    bool inside = true;
    // Walks the root's components and expects the same ones at the start of the path. With root
    // /home/u/Documents, /home/u/Documents/a.json is inside, but /home/u/Documents2/a.json fails
    // at the last root component, which a plain text prefix test would let through. A path shorter
    // than the root runs out first and fails too.
    for (auto r = canonical->begin(); r != canonical->end(); ++r, ++p) {
      if (p == path.end() || *p != *r) {
        inside = false;
        break;
      }
    }
    if (inside) return true;
  }
  return false;
}

Result<fs::path> validate_export_path(std::string_view text, PathMode mode, std::string_view label,
                                      std::string_view extension) {
  const std::string trimmed(trim_unicode_whitespace(text));
  if (trimmed.empty()) return fail(fmt::format("Missing path for {}", label));
  const fs::path path(trimmed);
  if (!path.is_absolute()) return fail(fmt::format("Path for {} must be absolute", label));
  if (!has_extension(path, extension)) return fail(fmt::format("Path for {} must point to a .{} file", label, extension));
  auto roots = writable_export_roots();
  if (roots.empty()) return fail(fmt::format("No writable roots are available for {}", label));

  fs::path resolved;
  if (mode == PathMode::Write) {
    const fs::path parent = path.parent_path();
    auto canonical = canonical_path(parent);
    if (!canonical)
      return fail(fmt::format("Failed to resolve parent directory for {} '{}': {}", label, parent.string(),
                              canonical.error().message));
    // The parent is canonical and the file name cannot be "..", which has_extension has refused,
    // so the joined path stays directly in that parent.
    resolved = *canonical / path.filename();
  } else {
    auto canonical = canonical_path(path);
    if (!canonical)
      return fail(fmt::format("Failed to resolve path for {} '{}': {}", label, trimmed, canonical.error().message));
    resolved = *canonical;
  }
  if (!path_within_roots(std::move(roots), resolved))
    return fail(fmt::format("Path for {} must stay inside app data, config, Downloads, Documents, or Desktop", label));
  struct stat info {};
  if (mode == PathMode::Write) {
    // A file there is replaced, and a link by the file (the link is not followed); a
    // named pipe, a socket, a device or a folder of that name is the user's and stays.
    if (::lstat(resolved.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
      return not_a_file(label, resolved, info.st_mode);
    return resolved;
  }

  if (::stat(resolved.c_str(), &info) != 0)
    return fail(fmt::format("Failed to read metadata for {} '{}': {}", label, resolved.string(), os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return not_a_file(label, resolved, info.st_mode);
  // A file of exactly 262144 bytes passes; one byte more is refused before anything is read.
  if (static_cast<uintmax_t>(info.st_size) > kImportByteLimit)
    return fail(fmt::format("JSON file for {} exceeds the {} byte limit", label, kImportByteLimit));
  return resolved;
}

Result<std::string> read_import_file(const fs::path& path, size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return tl::unexpected(file.error());
  std::string text;
  char buffer[8192];
  // Reading goes on while the size is still within the limit, so a longer file ends with more than
  // `limit` bytes and the caller can tell by the size. An interrupted read is repeated, and an
  // empty file gives an empty string.
  while (text.size() <= limit) {
    const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

Result<fs::path> validate_json_path(std::string_view text, PathMode mode, std::string_view label) {
  return validate_export_path(text, mode, label, "json");
}

}  // namespace quillora::commands
