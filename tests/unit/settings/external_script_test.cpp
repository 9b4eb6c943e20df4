/*
 * Checks which paths are accepted as external scripts: an existing file whose resolved location
 * lies inside the external-scripts folder of the app data. The fixture redirects the app data to a
 * temporary folder and fills it with one good script and several misleading ones; the tests then
 * compare the returned path or error text. The path override outlives the fixture object, so it is
 * set before the calls and cleared afterwards.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "settings/external_script.h"
#include "test_support/temp_dir.h"

namespace quillora::settings {
namespace {

namespace fs = std::filesystem;

class ExternalScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    paths::set_overrides({.app_data = home.path() / "data", .app_log = std::nullopt, .resources = std::nullopt});
    scripts = home.path() / "data" / "external-scripts";
    outside = home.path() / "elsewhere";
    fs::create_directories(scripts / "sub");
    fs::create_directories(outside);
    fs::create_directories(home.path() / "data" / "external-scripts-old");
    std::ofstream(scripts / "paste.sh") << "#!/bin/sh\n";
    std::ofstream(outside / "evil.sh") << "#!/bin/sh\n";
    // This folder's name begins with the name of the permitted one, so a plain text prefix
    // comparison would wrongly accept old.sh.
    std::ofstream(home.path() / "data" / "external-scripts-old" / "old.sh") << "#!/bin/sh\n";
    // The link lies inside the folder but its target doesn't, so the path has to be resolved
    // before its location is judged.
    fs::create_symlink(outside / "evil.sh", scripts / "link.sh");
  }
  void TearDown() override { paths::set_overrides({}); }

  test_support::TempDir home;
  fs::path scripts, outside;
};

TEST_F(ExternalScriptTest, AcceptsOnlyFilesInsideTheScriptsFolder) {
  const std::string dir = scripts.string();
  struct Case {
    std::string input;
    std::string expected;  // the accepted path, or the error text
    bool accepted;
  };
  const Case cases[] = {
      {(scripts / "paste.sh").string(), (scripts / "paste.sh").string(), true},
      {"  " + (scripts / "sub" / ".." / "paste.sh").string() + "\t", (scripts / "paste.sh").string(), true},
      {" \u3000 ", "External script path is empty", false},
      {"paste.sh", "External scripts must use an absolute path inside '" + dir + "'", false},
      {(outside / "evil.sh").string(), "External scripts must live inside '" + dir + "'", false},
      {(scripts / "link.sh").string(), "External scripts must live inside '" + dir + "'", false},
      {(scripts / "sub").string(), "External script '" + (scripts / "sub").string() + "' must point to a file", false},
      {(scripts / "missing.sh").string(),
       "Failed to resolve external script path '" + (scripts / "missing.sh").string() +
           "': No such file or directory",
       false},
      {(home.path() / "data" / "external-scripts-old" / "old.sh").string(),
       "External scripts must live inside '" + dir + "'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = resolve_external_script_path(c.input);
    // Must stop the test on a mismatch, since the next line reads either the value or the error
    // according to c.accepted.
    ASSERT_EQ(result.has_value(), c.accepted) << (result ? *result : result.error().message);
    EXPECT_EQ(c.accepted ? *result : result.error().message, c.expected);
  }
}

TEST_F(ExternalScriptTest, TheFolderIsCreatedEvenForARefusedPathButNotForABlankOne) {
  // Removing the whole data folder makes the order of the checks visible: a blank path is refused
  // before the folder is created, a relative one after.
  fs::remove_all(home.path() / "data");
  EXPECT_FALSE(resolve_external_script_path("   "));
  EXPECT_FALSE(fs::exists(scripts));
  EXPECT_FALSE(resolve_external_script_path("relative.sh"));
  EXPECT_TRUE(fs::is_directory(scripts));
}

}  // namespace
}  // namespace quillora::settings
