/*
 * Checks a model folder from file metadata alone. Both public functions walk the same table in
 * order and stop at the first problem check_one reports. They differ in two ways: whether a link
 * to a regular file is accepted, and whether a missing file counts.
 */
#include "speech/model_files.h"

#include <array>
#include <cstring>

#include <fmt/format.h>
#include <sys/stat.h>

#include "speech/parakeet_engine.h"
#include "speech/vocabulary.h"

namespace quillora::speech {
namespace {

struct ModelFile {
  std::string_view name;
  uint64_t max_bytes;  // 0: the runtime reads it, with no ceiling of ours
};

// When several files have problems, this order decides which one is reported.
constexpr std::array<ModelFile, 5> kModelFiles{{{kMelModelFile, 0},
                                                {kEncoderModelFile, 0},
                                                {kDecoderJointModelFile, 0},
                                                {kVocabularyFile, kVocabularyMaxBytes},
                                                {kModelConfigFile, kModelConfigMaxBytes}}};

constexpr uint64_t kMiB = 1024 * 1024;

std::string mib(uint64_t bytes) {
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

// A size beside its ceiling: in bytes when a tenth of a MiB would not tell them apart.
std::string size_beside(uint64_t bytes, uint64_t ceiling) {
  const auto text = mib(bytes);
  // Both spellings of the ceiling are compared, since mib drops the decimal for whole sizes. With
  // a 4 MiB ceiling, 4194305 bytes would read "4.0 MiB", so the byte count is given instead.
  if (text == fmt::format("{:.1f} MiB", static_cast<double>(ceiling) / static_cast<double>(kMiB)) || text == mib(ceiling))
    return fmt::format("{} bytes", bytes);
  return text;
}

std::optional<ModelFileProblem> check_one(const std::filesystem::path& dir, const ModelFile& file, bool follow_links) {
  using Kind = ModelFileProblem::Kind;
  const std::string name(file.name);
  const auto path = dir / file.name;
  struct stat st {};
  // lstat describes a link itself, which is how links are told from files below.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return ModelFileProblem{name, Kind::missing, fmt::format("{} is missing from {}", name, dir.string())};
    return ModelFileProblem{name, Kind::unreadable,
                            fmt::format("{} cannot be examined: {}", name, std::strerror(errno))};
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // stat follows the link, so a dangling one is reported as not regular rather than missing.
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
      return ModelFileProblem{name, Kind::not_regular, name + " is not a regular file"};
    // A link to a file reads well to the engine, but the model store counts only files.
    if (!follow_links) return ModelFileProblem{name, Kind::not_regular, name + " is a link, not a regular file"};
    // From here the target's size is checked, not the link's own.
    st = target;
  }
  if (!S_ISREG(st.st_mode)) return ModelFileProblem{name, Kind::not_regular, name + " is not a regular file"};
  const auto size = static_cast<uint64_t>(st.st_size);
  // A file exactly at its ceiling passes.
  if (file.max_bytes > 0 && size > file.max_bytes) {
    return ModelFileProblem{name, Kind::too_large,
                            fmt::format("{} is larger than the {} it may have ({})", name, mib(file.max_bytes),
                                        size_beside(size, file.max_bytes))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModelFileProblem> check_model_files(const std::filesystem::path& dir) {
  for (const auto& file : kModelFiles)
    if (auto problem = check_one(dir, file, true)) return problem;
  return std::nullopt;
}

std::optional<ModelFileProblem> unusable_model_file(const std::filesystem::path& dir) {
  for (const auto& file : kModelFiles) {
    auto problem = check_one(dir, file, false);
    // A missing file does not end the walk, so an oversized vocabulary is still found in a folder
    // without its models.
    if (problem && problem->kind != ModelFileProblem::Kind::missing) return problem;
  }
  return std::nullopt;
}

}  // namespace quillora::speech
