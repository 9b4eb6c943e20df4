#pragma once

#include <filesystem>

#include "core/archive_unpack.h"
#include "core/result.h"

namespace quillora::models {

// Unpacks a gzip-compressed tar archive into `target_dir`, which must exist, through
// the one unpacker (core/archive_unpack.h). Only folders (mode 0755) and regular files
// (0644, or 0755 when the archive marks them executable) are written, each at its own
// path inside `target_dir`; a link, device, fifo or socket entry or an unsafe path ends
// the unpacking with an error. Modification times are kept and existing files are
// overwritten.
Status extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& target_dir);

}  // namespace quillora::models
