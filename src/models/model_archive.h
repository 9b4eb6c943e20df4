#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::models {

// The plain name components of an archive entry path, with "/" and "\" both as
// separators and "." components and repeated separators dropped. A root, a drive
// prefix, a leading "." or any ".." component makes the path unsafe:
// "archive contains an unsafe path '<path>'".
Result<std::vector<std::string>> safe_entry_components(std::string_view path);

// Unpacks a gzip-compressed tar archive into `target_dir`, which must exist. Only
// folders (mode 0755) and regular files (0644, or 0755 when the archive marks them
// executable) are written, each inside `target_dir`; a link, device, fifo or socket
// entry or an unsafe path ends the unpacking with an error. Modification times are kept
// and existing files are overwritten.
Status extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& target_dir);

}  // namespace quillora::models
