#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::platform {

// The error code of disable() when there was no entry to remove.
inline constexpr std::string_view kAutostartEntryAbsent = "ENOENT";

// Starting the program when the user logs in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  // Fails with the error code kAutostartEntryAbsent when there is no entry to remove.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

struct AutostartEntry {
  std::string app_name;                // the entry's name and file name ("Quillora")
  std::filesystem::path executable;    // absolute
  std::vector<std::string> arguments;  // none for this program
};

// One argument of a desktop entry's Exec line: quoted, with the characters that stay
// special inside quotes escaped, and "%" doubled (field codes).
std::string quote_exec_argument(std::string_view arg);
// A value of type string in a desktop entry: backslashes are escaped once more.
std::string escape_desktop_value(std::string_view value);

// The text of the XDG desktop entry that starts `entry` at login. Fails for a value a
// desktop entry cannot hold (a control character, text that is not UTF-8).
Result<std::string> autostart_desktop_entry(const AutostartEntry& entry);

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path xdg_autostart_dir();

// The login entry as the file <app_name>.desktop in `dir` (linux/).
std::unique_ptr<Autostart> make_xdg_autostart(AutostartEntry entry, std::filesystem::path dir = xdg_autostart_dir());

// The running program's own path.
std::filesystem::path current_executable();

}  // namespace quillora::platform
