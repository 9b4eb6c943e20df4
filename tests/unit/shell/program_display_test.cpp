#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

// The application needs a display; without one the program says so and ends, having
// started nothing and written nothing of its own.
TEST(Program, TheApplicationWithoutADisplayEndsWithAClearError) {
  quillora::test_support::TempDir home;
  auto result = quillora::test_support::run_program({QUILLORA_BIN}, {{"HOME", home.path().string()},
                                                                     {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                                     {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                                     {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err, testing::HasSubstr("cannot open the display"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << "no application data folder, no log file";
}

}  // namespace
