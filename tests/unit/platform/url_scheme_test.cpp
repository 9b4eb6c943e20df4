/*
 * Checks that a program can register itself on Linux as the handler of a URL scheme. Two tests
 * compare text alone: the Exec line of the desktop entry and the edited mimeapps.list. The other
 * two run the whole registration against data and config folders inside a temporary folder, then
 * read back the files and the list's permission bits.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/url_scheme.h"
#include "test_support/temp_dir.h"

namespace quillora::platform {
namespace {

// Gives the value of the Exec line. The match is six characters long and begins at a line break,
// so the search for the closing break starts one further on: in "\nExec=ab\n" the breaks are at 0
// and 8, and 8 - 0 - 6 = 2 characters. The text must hold an Exec line below its first line.
std::string exec_line(const std::string& text) {
  auto start = text.find("\nExec=");
  return text.substr(start + 6, text.find('\n', start + 1) - start - 6);
}

TEST(UrlScheme, ExecLineEscapesTheProgramPathAndPassesTheUrlUnquoted) {
  struct Case {
    const char* exe;
    const char* exec;
  };
  // Escaping happens twice: quoting puts a backslash before a quote, dollar, backtick or
  // backslash, then the desktop file's own string escaping doubles each backslash. So one
  // backslash in the path ends as four, and a quote gets two before it. A percent sign is doubled
  // because a single one starts a field code such as %u.
  const Case cases[] = {
      {"/opt/quillora/quillora", R"("/opt/quillora/quillora" %u)"},
      {"/opt/my apps/quillora", R"("/opt/my apps/quillora" %u)"},
      {"/opt/a\"b/quillora", R"("/opt/a\\"b/quillora" %u)"},
      {"/opt/100%/quillora", R"("/opt/100%%/quillora" %u)"},
      {"/opt/$HOME`x`/q", R"("/opt/\\$HOME\\`x\\`/q" %u)"},
      {"/opt/back\\slash/q", R"("/opt/back\\\\slash/q" %u)"},
  };
  for (const auto& c : cases) {
    auto text = url_scheme_desktop_entry({"quillora", "com.quillora.desktop", "Quillora", c.exe});
    ASSERT_TRUE(text) << c.exe;
    EXPECT_EQ(exec_line(*text), c.exec) << c.exe;
    EXPECT_NE(text->find("\nMimeType=x-scheme-handler/quillora;\n"), std::string::npos);
  }
  // A path that is relative or holds a line break gives no entry; the break would end the Exec
  // line early.
  EXPECT_FALSE(url_scheme_desktop_entry({"quillora", "id", "Quillora", "relative/q"}));
  EXPECT_FALSE(url_scheme_desktop_entry({"quillora", "id", "Quillora", "/opt/line\nbreak"}));
}

TEST(UrlScheme, TheDefaultHandlerIsSetAndOtherEntriesKept) {
  struct Case {
    const char* before;
    const char* after;
  };
  // An old handler is replaced in place, and the same key under another group stays. A missing
  // group goes at the end after a blank line, except in an empty file, and a new key goes before
  // the next group's header.
  const Case cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/quillora=q.desktop\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quillora=q.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/quillora=old.desktop\ntext/plain=gedit.desktop\n[Added "
       "Associations]\nx-scheme-handler/quillora=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/quillora=q.desktop\ntext/plain=gedit.desktop\n[Added "
       "Associations]\nx-scheme-handler/quillora=other.desktop\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop\n",
       "[Added Associations]\ntext/plain=gedit.desktop\n\n[Default "
       "Applications]\nx-scheme-handler/quillora=q.desktop\n"},
      {"\n", "\n\n[Default Applications]\nx-scheme-handler/quillora=q.desktop\n"},
      {"[Default Applications]\n[Added Associations]\na=b\n",
       "[Default Applications]\nx-scheme-handler/quillora=q.desktop\n[Added Associations]\na=b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_default_scheme_handler(c.before, "quillora", "q.desktop"), c.after);
}

TEST(UrlScheme, RegistrationRewritesBothFilesOnEveryStart) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "config/mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
  UrlSchemeEntry entry{"quillora", "com.quillora.desktop", "Quillora", "/old/place/quillora"};
  ASSERT_TRUE(register_url_scheme_handler(entry, dir.path() / "data", dir.path() / "config"));
  // The program has moved: the second call must replace the old path, and the list must still hold
  // one handler line.
  entry.executable = "/new/place/quillora";
  ASSERT_TRUE(register_url_scheme_handler(entry, dir.path() / "data", dir.path() / "config"));
  std::stringstream desktop, list;
  desktop << std::ifstream(dir.path() / "data/applications/com.quillora.desktop.desktop").rdbuf();
  list << std::ifstream(dir.path() / "config/mimeapps.list").rdbuf();
  EXPECT_EQ(exec_line(desktop.str()), R"("/new/place/quillora" %u)");
  EXPECT_EQ(list.str(),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quillora=com.quillora.desktop.desktop\n");
}

TEST(UrlScheme, TheUsersListKeepsItsModeAndANewOneIsReadableByAll) {
  const UrlSchemeEntry entry{"quillora", "com.quillora.desktop", "Quillora", "/opt/quillora"};
  // Keeps the permission bits without the file type. The check is an EXPECT because an ASSERT
  // cannot return from a lambda that gives a value.
  auto mode = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  for (const mode_t given : {0600u, 0640u, 0644u}) {
    test_support::TempDir dir;
    const auto list = dir.path() / "config/mimeapps.list";
    std::filesystem::create_directories(list.parent_path());
    std::ofstream(list) << "[Default Applications]\n";
    std::filesystem::permissions(list, std::filesystem::perms(given));
    ASSERT_TRUE(register_url_scheme_handler(entry, dir.path() / "data", dir.path() / "config"));
    EXPECT_EQ(mode(list), given);
  }
  test_support::TempDir dir;
  ASSERT_TRUE(register_url_scheme_handler(entry, dir.path() / "data", dir.path() / "config"));
  EXPECT_EQ(mode(dir.path() / "config/mimeapps.list"), 0644u);
}

}  // namespace
}  // namespace quillora::platform
