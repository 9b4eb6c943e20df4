#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The user's well-known folders as the desktop names them (xdg-user-dirs): the
// XDG_<NAME>_DIR lines of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset).
namespace quillora::platform {

enum class UserDir { Download, Documents, Desktop };

// The folder, read afresh on every call; none when the file or the line is missing, the
// value is neither "$HOME/..." nor absolute, or it names the home folder itself (the
// desktop's way of saying the folder is not in use).
std::optional<std::filesystem::path> user_dir(UserDir which);

// The value of XDG_<name>_DIR in the text of a user-dirs.dirs file (the last line that
// sets it), with "$HOME" expanded to `home`; none when the text does not set it or sets
// it to a value of another form.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home);

}  // namespace quillora::platform
