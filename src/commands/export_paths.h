#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// The rules a path chosen on a page passes before an export writes or an import reads
// it: absolute, the right extension, resolved by the system (links followed), inside one
// of the user's folders, and for a read an existing file of at most 256 KiB.
namespace quillora::commands {

inline constexpr uintmax_t kImportByteLimit = 262144;

enum class PathMode { Write, Read };

// The data folder, $XDG_CONFIG_HOME/com.quillora.desktop, then Downloads, Documents and
// Desktop; a folder the desktop does not name is left out, and so is a repeat. Built
// afresh on every call, neither resolved nor tested for existence.
std::vector<std::filesystem::path> writable_export_roots();

// Whether the canonical `path` lies inside one of the roots (each canonicalised first;
// one that cannot be is skipped), comparing whole components.
bool path_within_roots(std::vector<std::filesystem::path> roots, const std::filesystem::path& path);

// The whole check for a file named `*.<extension>` (lower case, exactly). Write mode
// answers the canonical parent joined with the file name (the file itself is not looked
// at); read mode the canonical path of an existing file within the byte limit. Errors are
// the texts the page shows, with `label` naming the operation.
Result<std::filesystem::path> validate_export_path(std::string_view text, PathMode mode, std::string_view label,
                                                   std::string_view extension);
Result<std::filesystem::path> validate_json_path(std::string_view text, PathMode mode, std::string_view label);

// The bytes of a file read mode checked, at most `limit` + 1 of them, so that a file that
// grew after the check is still caught. The open never waits: a named pipe or a device
// put in the file's place since is refused, naming it.
Result<std::string> read_import_file(const std::filesystem::path& path, size_t limit);

// "<message> (os error <number>)" for an errno value.
std::string os_error_text(int code);

// The canonical form of an existing path (realpath).
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace quillora::commands
