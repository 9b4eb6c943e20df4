#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "test_support/temp_dir.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeFilesWithTheRequestedModeAndLeavesNoTemporaries) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "nested" / "dictionary.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":1}", fs::perms::owner_read | fs::perms::owner_write));
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":2}", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(read_file(target).value(), "{\"a\":2}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, AFailedReplaceKeepsWhatWasThereAndCleansUp) {
  test_support::TempDir dir;
  // A folder in the way makes the final rename fail, whatever rights the test has.
  const fs::path target = dir.path() / "settings_store.json";
  fs::create_directories(target);
  { std::ofstream(target / "keep") << "old"; }
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, testing::HasSubstr("settings_store.json"));
  EXPECT_EQ(read_file(target / "keep").value(), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(KeepAsideUnreadable, MovesTheFileNextToItselfWithTheTime) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "voice_profile.json";
  { std::ofstream(target) << "{not json"; }
  auto aside = keep_aside_unreadable(target, 1700000000123);
  ASSERT_TRUE(aside);
  EXPECT_EQ(aside->filename(), "voice_profile.json.unreadable-1700000000123");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(*aside).value(), "{not json");
  EXPECT_FALSE(read_json_file(*aside));
}

TEST(Paths, FollowXdgDataHomeAndOverrides) {
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(paths::app_data_dir(), fs::path("/srv/data/com.quillora.desktop"));
  EXPECT_EQ(paths::app_log_dir(), fs::path("/srv/data/com.quillora.desktop/logs"));
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(paths::app_data_dir(), fs::path("/home/u/.local/share/com.quillora.desktop"));
  paths::set_overrides({.app_data = "/t/data", .app_log = std::nullopt, .resources = "/t/res"});
  EXPECT_EQ(paths::app_log_dir(), fs::path("/t/data/logs"));
  EXPECT_EQ(paths::resource_dir(), fs::path("/t/res"));
  paths::set_overrides({});
  EXPECT_EQ(paths::resource_dir(), paths::executable_dir() / "resources");
}

}  // namespace
}  // namespace quillora
