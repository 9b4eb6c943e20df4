/*
 * Checks what may be handed to the desktop's opener, with which arguments, and how the outcome is
 * reported. Validation and argument building are tested as plain calls. The system opener then
 * runs a shell script from a temporary folder, which records the arguments it received and exits
 * with a chosen status, so the tests see what really reached the program. The fake opener is held
 * to the same validation.
 */
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake/fake_opener.h"
#include "platform/opener.h"
#include "test_support/temp_dir.h"

namespace quillora::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenerValidation, UrlsOfTheFourSchemesOnly) {
  // The scheme is compared without regard to case.
  for (const char* url :
       {"https://quillora.app", "http://localhost:1420/x?y=1", "mailto:a@b.c", "tel:+331", "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(validate_url_for_opening(url)) << url;
  for (const char* url :
       {"", "--help", "-https://x", "file:///etc/passwd", "javascript:alert(1)", "https://", "https://a b",
        "https://a\nb", "quillora://auth-callback?token=x", "smb://host/share", " https://x"}) {
    auto result = validate_url_for_opening(url);
    ASSERT_FALSE(result) << url;
    // The message repeats the URL unchanged, so for an empty one it ends in the space after "url".
    EXPECT_EQ(result.error().message, "Not allowed to open url " + std::string(url));
  }
}

TEST(OpenerValidation, PathsMustBeAbsoluteAndExist) {
  test_support::TempDir dir;
  EXPECT_TRUE(validate_path_for_opening(dir.path()));
  EXPECT_FALSE(validate_path_for_opening("relative/folder"));
  EXPECT_FALSE(validate_path_for_opening("-rf"));
  EXPECT_FALSE(validate_path_for_opening(dir.path() / "a\nb"));
  auto missing = validate_path_for_opening(dir.path() / "recordings");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(OpenerValidation, ArgumentVectors) {
  // xdg-open gets the target bare, so a target that looks like an option has to be refused
  // earlier. gio needs its "open" command, and "--" ends its options.
  EXPECT_EQ(opener_argv("/usr/bin/xdg-open", "/home/u/x"),
            (std::vector<std::string>{"/usr/bin/xdg-open", "/home/u/x"}));
  EXPECT_EQ(opener_argv("/usr/bin/gio", "https://a"),
            (std::vector<std::string>{"/usr/bin/gio", "open", "--", "https://a"}));
}

// A stand-in helper program that writes its arguments, one a line, and exits with the
// status in the file "status" beside it.
class SystemOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name matters: the failure message quotes it, and args() expects the target alone, as
    // xdg-open receives it.
    helper_ = dir_.path() / "xdg-open";
    // The temporary stream closes at the end of this statement. The script must be complete and no
    // longer open for writing before it is run. Without a status file it exits with 0.
    std::ofstream(helper_) << "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                              "exit $(cat \"$(dirname \"$0\")/status\" 2>/dev/null || echo 0)\n";
    ::chmod(helper_.c_str(), 0755);
    opener_ = make_system_opener({helper_, std::chrono::milliseconds(5000)});
  }
  // Read right after a call returns, so it relies on the opener having waited for the helper.
  std::string args() {
    std::ifstream in(dir_.path() / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Declared first so that it is destroyed last, after the opener that runs a program inside it.
  test_support::TempDir dir_;
  fs::path helper_;
  std::unique_ptr<Opener> opener_;
};

TEST_F(SystemOpenerTest, OpensUrlsAndFolders) {
  // A shell on the way would replace $(id) and `id`; the recorded line shows they arrive
  // untouched.
  ASSERT_TRUE(opener_->open_url("https://quillora.app/help?q=$(id)&x=`id`"));
  EXPECT_EQ(args(), "https://quillora.app/help?q=$(id)&x=`id`\n");
  fs::create_directories(dir_.path() / "with space;$HOME");
  ASSERT_TRUE(opener_->open_path(dir_.path() / "with space;$HOME"));
  EXPECT_EQ(args(), (dir_.path() / "with space;$HOME").string() + "\n");
  std::ofstream(dir_.path() / "with space;$HOME" / "a.wav") << "x";
  // Revealing a file opens the folder that holds it, so the expected argument is the same as
  // above.
  ASSERT_TRUE(opener_->reveal_item(dir_.path() / "with space;$HOME" / "a.wav"));
  EXPECT_EQ(args(), (dir_.path() / "with space;$HOME").string() + "\n");
}

TEST_F(SystemOpenerTest, ReportsTheHelpersFailure) {
  std::ofstream(dir_.path() / "status") << "4";
  auto result = opener_->open_path(dir_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "xdg-open failed with exit status 4");
  // Nothing runs for a refused target.
  fs::remove(dir_.path() / "args");
  EXPECT_FALSE(opener_->open_url("--help"));
  EXPECT_FALSE(fs::exists(dir_.path() / "args"));
}

TEST(FakeOpener, RecordsValidatedCalls) {
  FakeOpener opener;
  EXPECT_TRUE(opener.open_url("mailto:a@b.c"));
  EXPECT_FALSE(opener.open_url("file:///x"));
  opener.fail_with("no handler");
  auto failed = opener.open_url("https://x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no handler");
  // Neither the refused URL nor the call that was told to fail is recorded.
  EXPECT_EQ(opener.calls(), (std::vector<FakeOpener::Call>{{"url", "mailto:a@b.c"}}));
}

}  // namespace
}  // namespace quillora::platform
