/*
 * Decides whether a stored script path may be used: the text is trimmed, resolved to its canonical
 * form, then compared with the canonical scripts folder, which is created first so that it can be
 * resolved too. Callers get the canonical path or an error message.
 */
#include "settings/external_script.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace quillora::settings {
namespace fs = std::filesystem;

namespace {
// Component-wise: "/a/external-scripts-old/x" is not inside "/a/external-scripts".
bool is_inside(const fs::path& path, const fs::path& dir) {
  // A path equal to dir also passes; the regular-file check made beforehand keeps the folder
  // itself out.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}
}  // namespace

std::string external_scripts_dir() { return (paths::app_data_dir() / "external-scripts").string(); }

Result<std::string> resolve_external_script_path(std::string_view path) {
  const std::string trimmed(trim_unicode_whitespace(path));
  if (trimmed.empty()) return fail("External script path is empty");

  const fs::path directory = paths::app_data_dir() / "external-scripts";
  if (Status made = create_private_directories(directory); !made)
    return fail(fmt::format("Failed to initialize the external scripts directory '{}': {}", directory.string(),
                            made.error().message));

  std::error_code ec;
  const fs::path candidate(trimmed);
  if (!candidate.is_absolute())
    return fail(fmt::format("External scripts must use an absolute path inside '{}'", directory.string()));

  // Both sides must be canonical: if the data folder is reached through a link, the unresolved
  // folder would not match the resolved script.
  fs::path canonical_dir = fs::canonical(directory, ec);
  if (ec) canonical_dir = directory;

  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return fail(fmt::format("Failed to resolve external script path '{}': {}", trimmed, ec.message()));
  // Also false when the status query itself fails, so ec needs no separate test.
  if (!fs::is_regular_file(canonical, ec))
    return fail(fmt::format("External script '{}' must point to a file", canonical.string()));
  if (!is_inside(canonical, canonical_dir))
    return fail(fmt::format("External scripts must live inside '{}'", canonical_dir.string()));
  return canonical.string();
}

}  // namespace quillora::settings
