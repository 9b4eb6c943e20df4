#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::speech {

// Why a file of a Parakeet model folder cannot be used, found without reading it.
struct ModelFileProblem {
  enum class Kind : uint8_t {
    missing,      // not in the folder
    not_regular,  // a folder, a FIFO, a device, a link
    unreadable,   // its folder entry cannot be looked at (no permission)
    too_large,    // over the ceiling its reader checks before reading it
  };
  std::string file;  // the file's name in the folder
  Kind kind = Kind::missing;
  // For people, naming the file first: "vocab.txt is larger than the 4 MiB it may have
  // (5.0 MiB)", "encoder-model.int8.onnx is not a regular file".
  std::string text;
};

// The error code of a load refused for a model folder that holds a file the engine cannot
// use, or whose files the engine refused.
inline constexpr std::string_view kSpeechModelUnusableCode = "SPEECH_MODEL_UNUSABLE";

// Looks at each file the engine reads from `dir`, in the order it reads them: the first
// that is missing, not a regular file (a folder, a FIFO, a device, or a link to one), or
// over its reader's ceiling. Nothing is opened, so a FIFO or a device costs nothing here.
std::optional<ModelFileProblem> check_model_files(const std::filesystem::path& dir);

// The model store's view of a folder put in place: the first file that is there but cannot
// be used, a link even to a file among them (the store counts only the files themselves);
// missing files are passed over (a folder being filled by hand is not a broken one).
std::optional<ModelFileProblem> unusable_model_file(const std::filesystem::path& dir);

}  // namespace quillora::speech
