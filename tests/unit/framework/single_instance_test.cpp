#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "framework/single_instance.h"
#include "test_support/temp_dir.h"

namespace quillora::framework {
namespace {

using namespace std::chrono_literals;

// Collects what the first instance receives.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondInstance> launches;
  void put(SecondInstance launch) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(launch));
    changed.notify_all();
  }
  bool wait_for(size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return launches.size() >= count; });
  }
};

// An instance holding the lock in a folder of its own; every launch handed over to it
// goes into `inbox`.
struct RunningInstance {
  test_support::TempDir dir;
  std::filesystem::path folder = dir.path() / "app";
  Result<SingleInstanceClaim> first = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"});
  Inbox inbox;

  // Fails (fatally) unless the claim made this process the instance.
  void listen() {
    ASSERT_TRUE(first && first->instance);
    first->instance->listen([&](SecondInstance launch) { inbox.put(std::move(launch)); });
  }
};

// Runs `body` in a child process and gives its exit status.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, ASecondProcessHandsOverItsLaunchAndTheFirstReceivesIt) {
  test_support::TempDir dir;
  auto folder = dir.path() / "app";
  auto first = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->instance);
  struct stat info{};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  Inbox inbox;
  first->instance->listen([&](SecondInstance launch) { inbox.put(std::move(launch)); });

  // A second real process: claims, hands over, and would end with status 0.
  int status = in_child([&] {
    auto second = SingleInstanceClaim::claim(folder, {{"quillora", "--toggle-transcription", "quillora://x y"}, "/tmp"});
    if (!second) return 2;
    return second->instance ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"quillora", "--toggle-transcription", "quillora://x y"}));
  EXPECT_EQ(inbox.launches[0].cwd, "/tmp");
}

// Two sessions of one user (two runtime folders, two displays) on one data folder: the
// second finds the first through the data folder's lock, hands over, and learns its
// display; another data folder starts an instance of its own; once the first ends, the
// data folder is free again.
TEST(SingleInstance, ASecondSessionOnTheSameDataHandsOverThroughTheDataFolder) {
  test_support::TempDir dir;
  const auto data = dir.path() / "data" / "com.quillora.desktop";
  auto first = SingleInstanceClaim::claim({dir.path() / "run-a"}, {{"quillora"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->instance);
  const auto held = first->instance->claim_data_folder({data, ":1"}, {{"quillora"}, "/"});
  EXPECT_FALSE(held.elsewhere || held.warning || held.unanswered);
  Inbox inbox;
  first->instance->listen([&](SecondInstance launch) { inbox.put(std::move(launch)); });

  struct Case {
    const char* name;
    std::filesystem::path data;
    int status;  // 0 handed over to the first, 4 an instance of its own
  };
  const Case cases[] = {
      {"the same data from another session", data, 0},
      {"other data from another session", dir.path() / "other-data", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = in_child([&] {
      const SecondInstance launch{{"quillora", "--toggle-transcription"}, "/tmp"};
      auto second = SingleInstanceClaim::claim({dir.path() / "run-b"}, launch);
      if (!second || !second->instance) return 2;  // first in its own session
      const auto found = second->instance->claim_data_folder({c.data, ":2"}, launch);
      if (!found.elsewhere) return 4;
      if (found.unanswered || found.refused) return 5;
      return found.elsewhere == std::optional<std::string>(":1") ? 0 : 6;
    });
    EXPECT_EQ(status, c.status);
  }
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches.size(), 1u);
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"quillora", "--toggle-transcription"}));
  struct stat info {};
  ASSERT_EQ(stat((data / "instance.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  first->instance.reset();
  auto next = SingleInstanceClaim::claim({dir.path() / "run-b"}, {{"quillora"}, "/"}, 300ms);
  ASSERT_TRUE(next && next->instance);
  EXPECT_FALSE(next->instance->claim_data_folder({data, ":2"}, {{"quillora"}, "/"}).elsewhere);
}

TEST(SingleInstance, AStaleSocketIsTakenOverAndTheLockFreedByAnEndedInstance) {
  test_support::TempDir dir;
  auto folder = dir.path() / "app";
  // An instance that ended: it held the lock and left its socket behind.
  EXPECT_EQ(in_child([&] {
              auto claim = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"});
              if (!claim || !claim->instance) return 1;
              claim->instance.release();  // dies without cleaning up
              return 0;
            }),
            0);
  ASSERT_TRUE(std::filesystem::exists(folder / "instance.sock"));
  auto next = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"}, 300ms);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->instance);
}

TEST(SingleInstance, AnUnsafeFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"open to others", [](const auto& p) { mkdir(p.c_str(), 0755); chmod(p.c_str(), 0755); }},
      {"a file", [](const auto& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"a link to a private folder",
       [](const auto& p) {
         auto target = p.parent_path() / "real";
         mkdir(target.c_str(), 0700);
         std::filesystem::create_directory_symlink(target, p);
       }},
      {"another owner",
       [](const auto& p) {
         mkdir(p.c_str(), 0700);
         if (chown(p.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change the owner here";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    auto folder = dir.path() / "app";
    c.make(folder);
    auto claim = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"}, 100ms);
    EXPECT_FALSE(claim);
  }
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  RunningInstance running;
  ASSERT_NO_FATAL_FAILURE(running.listen());
  auto& [dir, folder, first, inbox] = running;
  // Let nobody reach the socket, so that only the credentials check stands in the way.
  chmod(dir.path().c_str(), 0755);
  chmod(folder.c_str(), 0711);
  chmod(first->instance->socket_path().c_str(), 0666);

  int status = in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first->instance->socket_path().c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 8;
    std::string message = encode_second_instance({{"quillora", "--cancel"}, "/"});
    // The instance may close the connection before the message is out: that is a refusal too.
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) return 0;
    shutdown(fd, SHUT_WR);
    char ack = 0;
    return read(fd, &ack, 1) == 1 ? 1 : 0;  // 0: closed without an answer
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(inbox.wait_for(1, 300ms));
}

TEST(SingleInstance, MessagesAreCheckedBeforeUse) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {R"({"args":["a","b"],"cwd":"/"})", true},
      {R"({"args":["a",1],"cwd":"/"})", false},
      {R"({"args":"a","cwd":"/"})", false},
      {R"({"args":[]})", false},
      {R"([1,2])", false},
      {"not json", false},
      {R"({"args":["a"],"cwd":"/","x":)" + std::string(300, '[') + std::string(300, ']') + "}", false},
      {std::string(20000, '{'), false},
      {R"({"args":[")" + std::string(kSecondInstanceMessageLimit, 'x') + R"("],"cwd":"/"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(decode_second_instance(c.bytes)), c.valid) << c.bytes.substr(0, 40);
  auto round = decode_second_instance(encode_second_instance({{"q", "é \"%"}, "/home/a b"}));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->args[1], "é \"%");
  EXPECT_EQ(round->cwd, "/home/a b");
  // Arguments and folders that are not UTF-8 (names in another encoding) arrive unchanged.
  const SecondInstance latin1{{"q", "caf\xe9.txt", std::string("a\0b", 3), "\xff"}, "/home/\xe9t\xe9"};
  auto bytes = decode_second_instance(encode_second_instance(latin1));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->args, latin1.args);
  EXPECT_EQ(bytes->cwd, latin1.cwd);
  for (const char* bad : {R"({"args":[{"hex":"zz"}],"cwd":"/"})", R"({"args":[{"hex":"abc"}],"cwd":"/"})",
                          R"({"args":[{"hex":"61","x":1}],"cwd":"/"})", R"({"args":[],"cwd":{"hex":1}})"})
    EXPECT_FALSE(decode_second_instance(bad)) << bad;
}

// A first instance that cannot open its socket keeps the lock all the same; a later
// launch finds the lock held, gets no answer, and is told so instead of becoming a
// second instance.
TEST(SingleInstance, ALockWithoutASocketStaysTakenAndALaterLaunchIsToldNoOneAnswers) {
  test_support::TempDir dir;
  auto folder = dir.path() / "app";
  ASSERT_TRUE(prepare_private_folder(folder));
  std::filesystem::create_directory(folder / "instance.sock");  // nothing can bind here
  auto first = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->instance);
  ASSERT_TRUE(first->warning);
  first->instance->listen([](SecondInstance) {});  // nothing to listen on: no thread

  int status = in_child([&] {
    auto second = SingleInstanceClaim::claim(folder, {{"quillora", "--cancel"}, "/"}, 200ms);
    if (!second) return 2;
    if (second->instance) return 3;
    return second->unanswered ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

// Which folder holds the lock: the session's runtime folder when it is fit for it,
// otherwise a folder of our own under the system's (here a stand-in for "/"); a
// runtime folder of another user, or our folder in it open to others, is passed over.
TEST(SingleInstance, TheLockGoesToTheBestFolderThatIsFitForIt) {
  struct Case {
    const char* name;
    // Prepares the runtime folder (or none) and the stand-in for "/"; gives the
    // expected folder's path below the temporary folder.
    std::function<std::optional<std::string>(const std::filesystem::path& runtime, const std::filesystem::path& root)>
        make;
    std::string expected;
    size_t passed_over;
  };
  const std::string name = "app";
  const std::string uid = std::to_string(getuid());
  const Case cases[] = {
      {"runtime folder set", [](const auto& runtime, const auto&) { return runtime.string(); }, "run/app", 0},
      {"runtime folder unset", [](const auto&, const auto&) { return std::nullopt; }, "root/tmp/app-" + uid, 0},
      {"runtime folder relative", [](const auto&, const auto&) { return std::string("run"); }, "root/tmp/app-" + uid,
       0},
      {"the login's runtime folder exists",
       [uid](const auto&, const auto& root) {
         std::filesystem::create_directories(root / "run" / "user" / uid);
         chmod((root / "run" / "user" / uid).c_str(), 0700);
         return std::nullopt;
       },
       "root/run/user/" + uid + "/app", 0},
      {"runtime folder of another user",
       [](const auto& runtime, const auto&) -> std::optional<std::string> {
         if (geteuid() != 0) {
           chmod(runtime.c_str(), 0500);  // not writable: mkdir fails there
         } else if (chown(runtime.c_str(), 65534, 65534) != 0) {
           return std::nullopt;
         }
         return runtime.string();
       },
       "root/tmp/app-" + uid, 1},
      {"our folder open to others",
       [](const auto& runtime, const auto&) {
         mkdir((runtime / "app").c_str(), 0755);
         chmod((runtime / "app").c_str(), 0755);
         return runtime.string();
       },
       "root/tmp/app-" + uid, 1},
      {"runtime folder writable by others, not sticky",
       [](const auto& runtime, const auto&) {
         chmod(runtime.c_str(), 0777);
         return runtime.string();
       },
       "root/tmp/app-" + uid, 1},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    auto runtime = dir.path() / "run";
    auto root = dir.path() / "root";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    std::filesystem::create_directories(root / "tmp");
    chmod((root / "tmp").c_str(), 01777);
    auto value = c.make(runtime, root);
    if (value)
      setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    auto claim = SingleInstanceClaim::claim(single_instance_folders(name, root), {{"quillora"}, "/"});
    chmod(runtime.c_str(), 0700);
    ASSERT_TRUE(claim) << claim.error().message;
    ASSERT_TRUE(claim->instance);
    EXPECT_EQ(claim->folder, dir.path() / c.expected);
    // The login's runtime folder, missing in most cases, is passed over without a word
    // of its own only when it is the one found; count only the session's.
    size_t session_passed = 0;
    for (const auto& reason : claim->passed_over)
      if (reason.starts_with(runtime.string())) ++session_passed;
    EXPECT_EQ(session_passed, c.passed_over);
    struct stat info{};
    ASSERT_EQ(stat(claim->folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    claim->instance.reset();
  }
  if (kept)
    setenv("XDG_RUNTIME_DIR", kept->c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// A folder that another user could have prepared (the shared /tmp, a name taken there
// first) is never used, and when no folder is fit the claim says so.
TEST(SingleInstance, NoFitFolderFailsTheClaim) {
  test_support::TempDir dir;
  auto shared = dir.path() / "tmp";
  std::filesystem::create_directories(shared);
  chmod(shared.c_str(), 0777);  // others may write, not sticky
  auto claim = SingleInstanceClaim::claim(std::vector<std::filesystem::path>{shared / "app"}, {{"quillora"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message.find("others may write"), std::string::npos) << claim.error().message;
}

// While another process holds the lock, a launch too long to hand over is not offered
// and says why; it is no failure of the claim (which would let it start beside the
// running one), and the running one receives nothing.
TEST(SingleInstance, ALaunchTooLongToHandOverIsRefusedNotStarted) {
  RunningInstance running;
  ASSERT_NO_FATAL_FAILURE(running.listen());
  auto& [dir, folder, first, inbox] = running;
  int status = in_child([&] {
    auto second = SingleInstanceClaim::claim(
        folder, {{"quillora", "quillora://auth-callback?token=" + std::string(120000, 't') + "&state=x"}, "/"}, 300ms);
    if (!second) return 2;
    if (second->instance) return 3;
    if (second->unanswered) return 4;
    return second->refused && second->refused->find("too long to hand over") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(inbox.wait_for(1, 300ms));
}

int connect_to(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Peers that connect and send nothing, or drip their message, hold up no launch: each
// has a short deadline, and many are served at once, more than the limit included.
TEST(SingleInstance, IdleAndSlowPeersHoldUpNoLaunch) {
  RunningInstance running;
  ASSERT_NO_FATAL_FAILURE(running.listen());
  auto& [dir, folder, first, inbox] = running;
  const auto socket_path = first->instance->socket_path();

  for (size_t idle_count : {size_t{3}, kSecondInstancePeerLimit + 8}) {
    SCOPED_TRACE(idle_count);
    std::vector<int> idle;
    for (size_t i = 0; i < idle_count; ++i) idle.push_back(connect_to(socket_path));
    int dripping = connect_to(socket_path);
    ASSERT_GE(dripping, 0);
    ASSERT_EQ(send(dripping, "{", 1, MSG_NOSIGNAL), 1);

    const size_t before = [&] {
      std::lock_guard lock(inbox.mutex);
      return inbox.launches.size();
    }();
    int status = in_child([&] {
      auto second = SingleInstanceClaim::claim(folder, {{"quillora", "--cancel"}, "/"}, 500ms);
      if (!second) return 2;
      if (second->instance) return 3;
      return second->unanswered ? 4 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(inbox.wait_for(before + 1));

    // The slow peer is let go at its deadline: the instance closes its side.
    pollfd p{dripping, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 3000), 1);
    char byte = 0;
    EXPECT_EQ(read(dripping, &byte, 1), 0);
    close(dripping);
    for (int fd : idle) close(fd);
  }
}

}  // namespace
}  // namespace quillora::framework
