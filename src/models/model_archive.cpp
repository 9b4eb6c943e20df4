/*
 * Fixes the format to gzip-compressed tar, hands both paths to the core unpacker and keeps only
 * the message of its error.
 */
#include "models/model_archive.h"

namespace quillora::models {

Status extract_model_archive(const std::filesystem::path& archive_path, const std::filesystem::path& target_dir) {
  UnpackOptions options;
  options.format = ArchiveFormat::tar_gz;
  auto unpacked = unpack_archive(archive_path, target_dir, options);
  if (!unpacked) return fail(std::move(unpacked.error().message));
  return ok();
}

}  // namespace quillora::models
