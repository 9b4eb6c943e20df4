/*
 * Checks two views of a speech model folder against one table of damaged folders. Each case builds
 * a complete folder, damages it, then asks check_model_files for the first problem with its kind
 * and wording, and unusable_model_file for whether something unusable was put in place. The two
 * answers are compared separately because they differ for links and for missing files.
 */
#include "speech/model_files.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "speech/parakeet_engine.h"
#include "test_support/temp_dir.h"

namespace quillora::speech {
namespace {

namespace fs = std::filesystem;
using Kind = ModelFileProblem::Kind;

// A folder of the five files, each a few bytes: nothing here reads them.
fs::path model_folder(const fs::path& root) {
  const auto dir = root / "model";
  fs::create_directories(dir);
  // The cases below spell these names as literals, so a renamed constant has to be followed there
  // too.
  for (auto name : {kMelModelFile, kEncoderModelFile, kDecoderJointModelFile, kVocabularyFile, kModelConfigFile}) {
    FILE* f = std::fopen((dir / name).c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
  }
  return dir;
}

// The old file goes first because mkfifo fails on a path that exists. A failed ASSERT here leaves
// only this helper; the calling test carries on.
void replace_with_fifo(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}

TEST(ModelFiles, NameTheFirstUnusableFileAndWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::optional<Kind> kind;  // none: every file is usable
    std::string text;          // "<dir>" stands for the folder
    bool unusable;             // what the model store's view finds
  };
  // Sizes are set by resizing, so no case writes megabytes of data. One byte over is 4 x 1048576 +
  // 1 = 4194305 and is expected in bytes; a whole MiB over is expected as "5 MiB".
  const std::vector<Case> cases = {
      {"a complete folder", [](const fs::path&) {}, std::nullopt, "", false},
      {"vocabulary at its ceiling", [](const fs::path& d) { fs::resize_file(d / "vocab.txt", kVocabularyMaxBytes); },
       std::nullopt, "", false},
      {"vocabulary one byte over", [](const fs::path& d) { fs::resize_file(d / "vocab.txt", kVocabularyMaxBytes + 1); },
       Kind::too_large, "vocab.txt is larger than the 4 MiB it may have (4194305 bytes)", true},
      {"config a MiB over", [](const fs::path& d) { fs::resize_file(d / "config.json", kModelConfigMaxBytes + (1 << 20)); },
       Kind::too_large, "config.json is larger than the 4 MiB it may have (5 MiB)", true},
      // The runtime reads the graphs with no ceiling of ours.
      {"a large encoder", [](const fs::path& d) { fs::resize_file(d / "encoder-model.int8.onnx", 64ull << 20); },
       std::nullopt, "", false},
      {"encoder a FIFO", [](const fs::path& d) { replace_with_fifo(d / "encoder-model.int8.onnx"); }, Kind::not_regular,
       "encoder-model.int8.onnx is not a regular file", true},
      {"encoder a link to /dev/zero",
       [](const fs::path& d) {
         // The link resolves to a character device, so a check that followed it and asked only
         // whether the target exists would pass it.
         fs::remove(d / "encoder-model.int8.onnx");
         fs::create_symlink("/dev/zero", d / "encoder-model.int8.onnx");
       },
       Kind::not_regular, "encoder-model.int8.onnx is not a regular file", true},
      {"vocabulary a dangling link",
       [](const fs::path& d) {
         // The link itself exists but its target does not, and the expected kind is not_regular
         // rather than missing.
         fs::remove(d / "vocab.txt");
         fs::create_symlink(d / "nowhere", d / "vocab.txt");
       },
       Kind::not_regular, "vocab.txt is not a regular file", true},
      // The engine reads through a link to a file, the model store counts only files.
      {"config a link to a file",
       [](const fs::path& d) {
         fs::rename(d / "config.json", d / "real.json");
         fs::create_symlink(d / "real.json", d / "config.json");
       },
       std::nullopt, "", true},
      {"vocabulary a link to a file over its ceiling",
       [](const fs::path& d) {
         // The ceiling applies to the file the link leads to: 4 MiB + 1 MiB gives the 5 MiB in the
         // message.
         fs::rename(d / "vocab.txt", d / "real.txt");
         fs::resize_file(d / "real.txt", kVocabularyMaxBytes + (1 << 20));
         fs::create_symlink(d / "real.txt", d / "vocab.txt");
       },
       Kind::too_large, "vocab.txt is larger than the 4 MiB it may have (5 MiB)", true},
      {"decoder a folder", [](const fs::path& d) {
         fs::remove(d / "decoder_joint-model.int8.onnx");
         fs::create_directory(d / "decoder_joint-model.int8.onnx");
       },
       Kind::not_regular, "decoder_joint-model.int8.onnx is not a regular file", true},
      // A folder being filled by hand: the missing file is told, but is no broken model.
      {"mel model missing", [](const fs::path& d) { fs::remove(d / "nemo128.onnx"); }, Kind::missing,
       "nemo128.onnx is missing from <dir>", false},
      {"mel model missing, encoder a FIFO",
       [](const fs::path& d) {
         // Two faults at once: the engine's check stops at the missing mel model, while the
         // store's view passes over it and still finds the FIFO.
         fs::remove(d / "nemo128.onnx");
         replace_with_fifo(d / "encoder-model.int8.onnx");
       },
       Kind::missing, "nemo128.onnx is missing from <dir>", true},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so damage never carries over to the next.
    test_support::TempDir root;
    const auto dir = model_folder(root.path());
    c.damage(dir);
    const auto problem = check_model_files(dir);
    // Fatal on a mismatch, because the lines below dereference both the problem and the expected
    // kind.
    ASSERT_EQ(problem.has_value(), c.kind.has_value()) << c.name << ": " << (problem ? problem->text : "none");
    if (problem) {
      auto text = c.text;
      // The folder's path is known only at run time, so the five characters of the placeholder are
      // swapped for it here.
      if (auto at = text.find("<dir>"); at != std::string::npos) text.replace(at, 5, dir.string());
      EXPECT_EQ(problem->kind, *c.kind) << c.name;
      EXPECT_EQ(problem->text, text) << c.name;
      EXPECT_TRUE(problem->text.starts_with(problem->file + " ")) << c.name;
    }
    // Checked even when no problem was reported: a linked config is fine for the engine yet
    // unusable for the store.
    EXPECT_EQ(unusable_model_file(dir).has_value(), c.unusable) << c.name;
  }
  {
    // The table records only whether the store's view objects; this pins its wording for a link.
    test_support::TempDir root;
    const auto dir = model_folder(root.path());
    fs::rename(dir / "config.json", dir / "real.json");
    fs::create_symlink(dir / "real.json", dir / "config.json");
    EXPECT_EQ(unusable_model_file(dir)->text, "config.json is a link, not a regular file");
  }
  // No folder at all is nothing put in place.
  EXPECT_FALSE(unusable_model_file("/nonexistent/model"));
  // The same absent folder counts as missing for the engine's check, so the two views part here as
  // well.
  ASSERT_TRUE(check_model_files("/nonexistent/model"));
  EXPECT_EQ(check_model_files("/nonexistent/model")->kind, Kind::missing);
}

}  // namespace
}  // namespace quillora::speech
