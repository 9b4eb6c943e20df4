#include <fcntl.h>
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
  test_support::TempDir dir;
  auto folder = dir.path() / "app";
  auto first = SingleInstanceClaim::claim(folder, {{"quillora"}, "/"});
  ASSERT_TRUE(first && first->instance);
  Inbox inbox;
  first->instance->listen([&](SecondInstance launch) { inbox.put(std::move(launch)); });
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

}  // namespace
}  // namespace quillora::framework
