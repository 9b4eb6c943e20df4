/*
 * Tests the text of the desktop entry first, then the XDG autostart object that puts such an entry
 * on disk, and last the fake used in its place. The file tests work in a temporary folder and
 * compare the stored entry with the generator's output, so the exact wording is pinned in one test
 * only.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/fake/fake_autostart.h"
#include "test_support/temp_dir.h"

namespace quillora::platform {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutostartEntryText, StartsTheProgramWithoutArguments) {
  auto text = autostart_desktop_entry({"Quillora", "/opt/quillora/quillora", {}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Quillora\n"
            "Comment=Quillora startup script\n"
            "Exec=\"/opt/quillora/quillora\"\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
}

TEST(AutostartEntryText, QuotesWhatTheExecLineWouldReadSpecially) {
  auto text = autostart_desktop_entry({"Quillora", "/home/a b/$x/`q`/50%/\"d\"/back\\slash", {"--flag"}});
  ASSERT_TRUE(text);
  // Two layers of escaping add up here: quoting puts a backslash before $, ` and ", and the
  // entry's string rules then double each backslash. With the C++ escapes removed, $ becomes \\$,
  // a single backslash becomes four, and % becomes %%.
  EXPECT_NE(text->find("Exec=\"/home/a b/\\\\$x/\\\\`q\\\\`/50%%/\\\\\"d\\\\\"/back\\\\\\\\slash\" \"--flag\"\n"),
            std::string::npos)
      << *text;
  // A line break in the path would start a second Exec line. The other refusals are a relative
  // program path, a name that climbs out of the folder, and a byte that is not valid UTF-8.
  EXPECT_FALSE(autostart_desktop_entry({"Quillora", "/a\nExec=/bin/evil", {}}));
  EXPECT_FALSE(autostart_desktop_entry({"Quillora", "relative/quillora", {}}));
  EXPECT_FALSE(autostart_desktop_entry({"../Quillora", "/a", {}}));
  EXPECT_FALSE(autostart_desktop_entry({"Quillora", "/a/\xff", {}}));
}

TEST(XdgAutostart, EnableDisableAndQuery) {
  test_support::TempDir dir;
  auto autostart = make_xdg_autostart({"Quillora", "/opt/quillora/quillora", {}}, dir.path() / "autostart");
  EXPECT_EQ(autostart->is_enabled(), false);
  auto absent = autostart->disable();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, kAutostartEntryAbsent);  // told by its code, not by the wording

  ASSERT_TRUE(autostart->enable());  // creates the folder
  EXPECT_EQ(autostart->is_enabled(), true);
  const auto file = dir.path() / "autostart" / "Quillora.desktop";
  EXPECT_EQ(read_all(file), *autostart_desktop_entry({"Quillora", "/opt/quillora/quillora", {}}));
  ASSERT_TRUE(autostart->enable());  // again: same file
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(autostart->is_enabled(), false);
}

TEST(XdgAutostart, FolderFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(xdg_autostart_dir(), "/tmp/cfg/autostart");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(xdg_autostart_dir(), "/home/u/.config/autostart");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(FakeAutostart, BehavesLikeTheEntry) {
  FakeAutostart autostart;
  EXPECT_FALSE(autostart.disable());
  EXPECT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  autostart.fail_with("denied");
  // The entry was enabled just above, so only fail_with can account for this result.
  EXPECT_FALSE(autostart.is_enabled());
}

}  // namespace
}  // namespace quillora::platform
