#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where the program keeps its files, from the application identifier under the XDG
// folders: data in $XDG_DATA_HOME/com.quillora.desktop (~/.local/share when unset), logs
// in its "logs" folder, what can be made again (caches) in $XDG_CACHE_HOME/com.quillora.desktop
// (~/.cache when unset), read-only resources in "resources" beside the program (in
// ../share/quillora/resources once installed).
namespace quillora::paths {

inline constexpr std::string_view kAppIdentifier = "com.quillora.desktop";
inline constexpr std::string_view kProductName = "Quillora";

std::filesystem::path app_data_dir();
std::filesystem::path app_log_dir();
std::filesystem::path app_cache_dir();
std::filesystem::path resource_dir();
// The resources of a program in `program_dir`: its resources/ folder, or where an install
// puts them (../share/quillora/resources); the first when neither is there.
std::filesystem::path resource_dir_of(const std::filesystem::path& program_dir);
// The folder holding the running program.
std::filesystem::path executable_dir();

// Tests point the folders elsewhere; an empty field keeps the normal rule.
struct Overrides {
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> app_log;
  std::optional<std::filesystem::path> resources;
};
void set_overrides(Overrides overrides);

}  // namespace quillora::paths
