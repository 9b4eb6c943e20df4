/*
 * Checks how model archives are unpacked, from the splitting of a single entry path up to whole
 * archives. The archive tests build their input in a temporary folder, pass it to
 * extract_model_archive with a target folder they have made beforehand, then look at the result
 * and the disk. A refused entry must fail the whole call with a message that quotes its path.
 */
#include "models/model_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model_test_support.h"
#include "test_support/temp_dir.h"

namespace quillora::models {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::dir_entry;
using testing::file_entry;
using testing::write_tar_gz;

// Both slashes separate, and empty parts and inner dots vanish, so a\b//c/ gives a, b, c. A
// leading dot or a ".." anywhere refuses the path, even a/../b, which would stay inside the
// folder.
TEST(ModelArchive, EntryPathRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*safe_entry_components("a/b.txt"), (V{"a", "b.txt"}));
  EXPECT_EQ(*safe_entry_components("a/./b"), (V{"a", "b"}));
  EXPECT_EQ(*safe_entry_components("a\\b//c/"), (V{"a", "b", "c"}));
  for (std::string unsafe : {"./a", "../a", "a/../b", "a/..", "/etc/passwd", "\\a", "C:\\a", "c:a", ".", "/"}) {
    auto result = safe_entry_components(unsafe);
    ASSERT_FALSE(result.has_value()) << unsafe;
    EXPECT_EQ(result.error().message, "archive contains an unsafe path '" + unsafe + "'");
  }
}

TEST(ModelArchive, RefusesLinksDevicesAndPathsOutsideTheFolder) {
  ArchiveEntry symlink;
  symlink.path = "model/escape";
  symlink.type = AE_IFLNK;
  symlink.link = "/etc";
  ArchiveEntry hardlink = file_entry("model/hard", "");
  hardlink.hardlink = "model/a.txt";
  ArchiveEntry device;
  device.path = "model/null";
  device.type = AE_IFCHR;
  ArchiveEntry fifo;
  fifo.path = "model/pipe";
  fifo.type = AE_IFIFO;

  struct Case {
    ArchiveEntry bad;
    std::string error;
  };
  const std::vector<Case> cases = {
      {symlink, "archive contains unsupported link entry 'model/escape'"},
      {hardlink, "archive contains unsupported link entry 'model/hard'"},
      {file_entry("../evil.txt", "x"), "archive contains an unsafe path '../evil.txt'"},
      {file_entry("model/../../evil.txt", "x"), "archive contains an unsafe path 'model/../../evil.txt'"},
      {file_entry("/tmp/evil.txt", "x"), "archive contains an unsafe path '/tmp/evil.txt'"},
      {file_entry("./model/x.txt", "x"), "archive contains an unsafe path './model/x.txt'"},
      {device, "archive contains unsupported entry type 'model/null'"},
      {fifo, "archive contains unsupported entry type 'model/pipe'"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    // The target lies two levels down so that an escape lands where the test can look: both
    // ../evil.txt and model/../../evil.txt would resolve from staging to work/evil.txt.
    const fs::path target = dir.path() / "work" / "staging";
    fs::create_directories(target);
    // The bad entry comes last, after a folder and a file that are fine, so the refusal has to
    // work in the middle of an archive.
    write_tar_gz(dir.path() / "a.tar.gz", {dir_entry("model"), file_entry("model/a.txt", "a"), c.bad});
    auto result = extract_model_archive(dir.path() / "a.tar.gz", target);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().message, c.error);
    // Nothing lands beside the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "work" / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(target / "model" / "escape"));
    EXPECT_FALSE(fs::exists(target / "model" / "null"));
  }
}

TEST(ModelArchive, UnpacksFilesAndFoldersWithFixedModesAndTimes) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "staging";
  fs::create_directories(target);
  write_tar_gz(dir.path() / "m.tar.gz", {
                                            dir_entry("m"),
                                            file_entry("m/config.json", "{}", 0666),
                                            file_entry("m/tool", "#!", 04777),
                                            file_entry("m/deep/er/file.txt", "deep"),
                                            file_entry("", "skipped"),
                                        });
  auto result = extract_model_archive(dir.path() / "m.tar.gz", target);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(testing::read_text(target / "m" / "config.json"), "{}");
  // No entry exists for m/deep or m/deep/er, so unpacking must create the parents itself.
  EXPECT_EQ(testing::read_text(target / "m" / "deep" / "er" / "file.txt"), "deep");
  struct stat st{};
  ASSERT_EQ(::stat((target / "m" / "config.json").c_str(), &st), 0);
  // The mask keeps the special bits too: 0666 must become 0644, and for the tool below 04777 must
  // become 0755 with its set-user-id bit gone.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtime, 1'600'000'000);
  ASSERT_EQ(::stat((target / "m" / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((target / "m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(ModelArchive, CorruptArchiveIsTheReadersError) {
  test_support::TempDir dir;
  testing::write_text(dir.path() / "bad.tar.gz", "definitely not gzip");
  auto result = extract_model_archive(dir.path() / "bad.tar.gz", dir.path());
  ASSERT_FALSE(result.has_value());
  // The text is left open; only an empty message would fail.
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace quillora::models
