/*
 * Runs small shell scripts through the external paste runner and checks what it reports for each
 * way they can end. Each script is written to a temporary folder, made executable and passed by
 * its canonical path, which is also the path the error messages name. Other tests cover the time
 * limit, processes left behind, the passing of the text and the paths that are refused before
 * anything runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "insertion/external_script.h"
#include "test_support/temp_dir.h"

namespace quillora::insertion {
namespace {

using namespace std::chrono_literals;

class ExternalScript : public ::testing::Test {
 protected:
  // The stream is a temporary, closed before chmod; Linux refuses to execute a file still open for
  // writing. chmod sets the mode exactly, whereas a mode given at creation would be cut by the
  // umask.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    auto path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), mode);
    return std::filesystem::canonical(path).string();
  }
  test_support::TempDir dir_;
};

TEST_F(ExternalScript, OutcomesAndTheirTexts) {
  struct Case {
    std::string name, body;
    std::string expected;  // empty: success; "{}" stands for the canonical path
  };
  // Output is trimmed before it is quoted. A script ended by a signal has no exit code, hence
  // None. Five million bytes are far more than a pipe holds, so the flood ends only if its output
  // is read while it runs.
  const Case cases[] = {
      {"ok.sh", "exit 0", ""},
      {"two.sh", "echo ' out ' ; echo ' err ' >&2; exit 2",
       "External script '{}' failed with exit code Some(2). stderr: err, stdout: out"},
      {"killed.sh", "kill -9 $$", "External script '{}' failed with exit code None. stderr: , stdout: "},
      {"bad_utf8.sh", "printf 'a\\377b' >&2; exit 1",
       "External script '{}' failed with exit code Some(1). stderr: a\xEF\xBF\xBD" "b, stdout: "},
      // Megabytes of output neither block the script nor the paste.
      {"flood.sh", "head -c 5000000 /dev/zero | tr '\\0' x; exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = script(c.name, c.body);
    auto result = run_external_paste_script("text", path);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << (result ? "" : result.error().message);
      continue;
    }
    ASSERT_FALSE(result);
    std::string expected = c.expected;
    expected.replace(expected.find("{}"), 2, path);
    EXPECT_EQ(result.error().message, expected);
  }
}

TEST_F(ExternalScript, TimeoutKillsAndReaps) {
  // Both sleeps inherit the script's output. Ending the shell alone would leave that output open
  // for up to 30 s, which the 5 s bound below would catch.
  const std::string path = script("slow.sh", "sleep 30 & sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto result = run_external_paste_script("text", path, 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "External script '" + path + "' timed out after 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ExternalScript, WhatItLeavesRunningOutlivesItsEnd) {
  const auto marker = dir_.path() / "typed";
  // The helper sends its output elsewhere and acts 0.3 s after the script has ended, so the marker
  // appears only if a normal end leaves such processes alone.
  const std::string path =
      script("helper.sh", "(sleep 0.3; touch '" + marker.string() + "') >/dev/null 2>&1 &\nexit 0");
  ASSERT_TRUE(run_external_paste_script("text", path));
  // Waits up to 5 s, in 500 steps of 10 ms.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(ExternalScript, TextArrivesAsOneArgument) {
  const auto out = dir_.path() / "args";
  // Writes the argument count and the first argument, each followed by a bar. The count of 1 shows
  // that spaces and the line break did not split the text.
  const std::string path = script("args.sh", "printf '%s|' \"$#\" \"$1\" > '" + out.string() + "'");
  const std::string text = "a; rm -rf / $(whoami) `id` \"q\" 'x' \n-n";
  ASSERT_TRUE(run_external_paste_script(text, path));
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "1|" + text + "|");
}

TEST_F(ExternalScript, RefusedPaths) {
  // Mode 0757 lets other users write, which is reason enough to refuse a script that would
  // otherwise succeed.
  const std::string world = script("world.sh", "exit 0", 0757);
  auto r = run_external_paste_script("t", world);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "External script '" + world + "' must not be writable by other users");
  r = run_external_paste_script("t", "relative.sh");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "External script path must be absolute");
  // The folder is absolute and exists, so it gets past the earlier check and is refused for not
  // being a file.
  r = run_external_paste_script("t", dir_.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "External script path must point to a file");
}

}  // namespace
}  // namespace quillora::insertion
