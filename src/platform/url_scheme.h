#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

// The application's URL scheme on the desktop: an XDG desktop entry
// "<identifier>.desktop" in $XDG_DATA_HOME/applications that opens the running program
// with the URL, made the scheme's default handler in $XDG_CONFIG_HOME/mimeapps.list.
namespace quillora::platform {

struct UrlSchemeEntry {
  std::string scheme;               // "quillora"
  std::string identifier;           // names the desktop file
  std::string name;                 // shown by the desktop
  std::filesystem::path executable;  // absolute
};

// The desktop entry's text: Exec is the quoted executable and an unquoted %u.
Result<std::string> url_scheme_desktop_entry(const UrlSchemeEntry& entry);

// `existing` (the text of a mimeapps.list, maybe empty) with the scheme's default set to
// `desktop_file` in [Default Applications]; every other line is kept.
std::string with_default_scheme_handler(std::string_view existing, std::string_view scheme,
                                        std::string_view desktop_file);

// $XDG_DATA_HOME (~/.local/share) and $XDG_CONFIG_HOME (~/.config).
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();

// Writes both files (atomically), replacing what an earlier start wrote.
Status register_url_scheme_handler(const UrlSchemeEntry& entry, const std::filesystem::path& data_home,
                                   const std::filesystem::path& config_home);

}  // namespace quillora::platform
