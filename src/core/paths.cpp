/*
 * Works out the program's folders from test overrides, environment variables and fallbacks, in
 * that order. Each call computes its path afresh and creates no folder. The overrides are shared
 * state under one mutex, held only while they are read or replaced.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace quillora::paths {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
Overrides g_overrides;

fs::path home_dir() {
  // An empty HOME counts as unset; the user database comes next, and /tmp is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// XDG says a relative value is invalid and must be ignored.
fs::path xdg_dir(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return home_dir() / fallback_under_home;
}

}  // namespace

void set_overrides(Overrides overrides) {
  std::lock_guard lock(g_mutex);
  g_overrides = std::move(overrides);
}

fs::path app_data_dir() {
  {
    // The inner block releases the mutex before the fallback runs. app_log_dir depends on this: it
    // calls app_data_dir, which locks the same non-recursive mutex again.
    std::lock_guard lock(g_mutex);
    if (g_overrides.app_data) return *g_overrides.app_data;
  }
  return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
}

fs::path app_log_dir() {
  {
    std::lock_guard lock(g_mutex);
    if (g_overrides.app_log) return *g_overrides.app_log;
  }
  // An app_data override moves the logs too, unless app_log is set: /t/data gives /t/data/logs.
  return app_data_dir() / "logs";
}

fs::path app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache") / kAppIdentifier; }

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path resource_dir() {
  {
    std::lock_guard lock(g_mutex);
    if (g_overrides.resources) return *g_overrides.resources;
  }
  return resource_dir_of(executable_dir());
}

fs::path resource_dir_of(const fs::path& program_dir) {
  // Beside the program in the build tree; <prefix>/share/quillora/resources beside
  // <prefix>/bin once installed.
  std::error_code error;
  // The error_code overload makes an unreadable or missing folder count as absent instead of
  // throwing.
  auto beside = program_dir / "resources";
  if (fs::is_directory(beside, error)) return beside;
  auto installed = program_dir.parent_path() / "share" / "quillora" / "resources";
  if (fs::is_directory(installed, error)) return installed;
  return beside;
}

}  // namespace quillora::paths
