#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/read_limits.h"
#include "test_support/temp_dir.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

// The ceiling is checked before the read: a file of exactly the ceiling is read, one
// byte more is refused naming the file (a sparse file of 2 GiB costs nothing to refuse).
TEST(ReadFile, RefusesAFileAboveItsCeilingBeforeReadingIt) {
  test_support::TempDir dir;
  const fs::path file = dir.path() / "vocab.txt";
  std::ofstream(file, std::ios::binary) << std::string(100, 'x');
  ASSERT_TRUE(read_file_within(file, 100));
  EXPECT_EQ(read_file_within(file, 100)->size(), 100u);
  auto above = read_file_within(file, 99);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().message, file.string() + " is larger than the 99 bytes it may have (100 bytes)");
  fs::resize_file(file, 2ull << 30);
  auto huge = read_file(file);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message.find("is larger than the 67108864 bytes"), std::string::npos);
  EXPECT_FALSE(read_json_file_within(file, 10));
  EXPECT_FALSE(read_file(dir.path()));
  EXPECT_EQ(read_file(dir.path() / "none").error().message, "cannot open " + (dir.path() / "none").string());
}

// Nothing a path may name blocks the open: a named pipe with no writer, a socket, a link
// to a device, a folder or a dangling link is refused at once, naming the path and what
// it is; a regular file, also through a link, is opened in blocking mode.
TEST(OpenRegularFile, RefusesEverySpecialFileWithoutWaiting) {
  test_support::TempDir dir;
  const fs::path d = dir.path();
  std::ofstream(d / "plain.json") << "{}";
  fs::create_symlink(d / "plain.json", d / "link.json");
  ASSERT_EQ(::mkfifo((d / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero.json");
  fs::create_directory(d / "folder.json");
  fs::create_symlink(d / "gone.json", d / "dangling.json");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (d / "socket.json").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {"plain.json", ""},
      {"link.json", ""},
      {"pipe.json", (d / "pipe.json").string() + " is not a regular file (a named pipe)"},
      {"zero.json", (d / "zero.json").string() + " is not a regular file (a device)"},
      {"socket.json", (d / "socket.json").string() + " is not a regular file (a socket)"},
      {"folder.json", (d / "folder.json").string() + " is a folder"},
      {"dangling.json", "cannot open " + (d / "dangling.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_regular_file(d / c.name);
    ASSERT_EQ(opened.has_value(), c.error.empty()) << (opened ? "" : opened.error().message);
    if (!opened) {
      EXPECT_EQ(opened.error().message, c.error);
      EXPECT_EQ(read_file(d / c.name).error().message, c.error);
      continue;
    }
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(read_file(d / c.name).value(), "{}");
  }
  ::close(sock);
}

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

// The process id of a process that has ended: what an interrupted save of an earlier
// run leaves in its temporary file's name.
pid_t ended_process_id() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(WriteFileAtomic, ASuccessfulSaveRemovesOnlyItsOwnTargetsAbandonedTemporaries) {
  test_support::TempDir dir;
  const std::string ended = std::to_string(ended_process_id());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::string nonce = "0123456789abcdef";
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {".a.json.tmp-" + ended + "-" + nonce, false},        // a save interrupted in an earlier run
      {".a.json.tmp-" + self + "-fedcba9876543210", false},  // an earlier run that had our process id
      {".a.json.tmp-" + nonce, false},                      // a temporary of a build without process ids
      {".a.json.tmp-" + alive + "-" + nonce, true},         // another live process is writing it
      {".a.json.bak.tmp-" + ended + "-" + nonce, true},     // belongs to "a.json.bak"
      {".a.json.tmp-" + ended + "-" + nonce + ".tmp-" + ended + "-" + nonce, true},  // to "a.json.tmp-…"
      {".a.json.tmp-" + ended + "-0123456789abcdeF", true},
      {".a.json.tmp-" + ended + "-0123456789abcde", true},
      {".a.json.tmp-0" + ended + "-" + nonce, true},
      {".a.json.tmp--" + nonce, true},
      {"a.json.tmp-" + ended + "-" + nonce, true},
      {".b.json.tmp-" + ended + "-" + nonce, true},
      {"a.json.bak", true},
  };
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "partial";

  ASSERT_TRUE(write_file_atomic(dir.path() / "a.json", "{}"));

  const auto left = names_in(dir.path());
  EXPECT_TRUE(left.contains("a.json"));
  for (const auto& c : cases) EXPECT_EQ(left.contains(c.name), c.kept) << c.name;
  const auto kept = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.kept; });
  EXPECT_EQ(left.size(), static_cast<size_t>(kept) + 1)
      << "the save's own temporary is gone too";
}

TEST(WriteFileAtomic, AFailedSaveRemovesNoAbandonedTemporary) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "history.json";
  fs::create_directories(target);  // a folder in the way: the rename fails
  const std::string stale = ".history.json.tmp-" + std::to_string(ended_process_id()) + "-0123456789abcdef";
  std::ofstream(dir.path() / stale) << "partial";
  ASSERT_FALSE(write_file_atomic(target, "new"));
  EXPECT_TRUE(fs::exists(dir.path() / stale));
}

TEST(WriteFileAtomic, ConcurrentSavesOfOneTargetNeverRemoveEachOthersTemporaries) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "settings_store.json";
  const std::string big(64 * 1024, 'x');  // long enough that writes overlap
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i)
        if (!write_file_atomic(target, std::to_string(t) + big)) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings_store.json"});
  EXPECT_EQ(read_file(target)->size(), big.size() + 1);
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

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CreatePrivateDirectories, CreatesOwnerOnlyFoldersAndLeavesExistingOnesAsTheyAre) {
  test_support::TempDir dir;
  const mode_t old_umask = ::umask(022);
  const fs::path existing = dir.path() / "share";
  fs::create_directory(existing);
  fs::permissions(existing, fs::perms(0755));
  const fs::path data = existing / "com.quillora.desktop";
  EXPECT_TRUE(create_private_directories(data / "logs"));
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  // Asked again, or for a folder that is there already with another mode: nothing changes.
  fs::create_directory(data / "models");
  fs::permissions(data / "models", fs::perms(0750));
  EXPECT_TRUE(create_private_directories(data / "logs"));
  EXPECT_TRUE(create_private_directories(data / "models"));
  EXPECT_EQ(mode_of(data / "models"), 0750u);
  // A file in the way is an error that names the folder.
  std::ofstream(data / "recordings") << "x";
  auto refused = create_private_directories(data / "recordings" / "inner");
  ::umask(old_umask);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, testing::HasSubstr("recordings"));
}

TEST(ModeOr, GivesAFilesModeOrTheFallback) {
  test_support::TempDir dir;
  const fs::path file = dir.path() / "mimeapps.list";
  EXPECT_EQ(mode_or(file, fs::perms(0644)), fs::perms(0644));
  std::ofstream(file) << "x";
  fs::permissions(file, fs::perms(0600));
  EXPECT_EQ(mode_or(file, fs::perms(0644)), fs::perms(0600));
  EXPECT_EQ(mode_or(dir.path(), fs::perms(0644)), fs::perms(0644));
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
