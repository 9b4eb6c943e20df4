/*
 * Runs real processes through spawn_child to check arguments, environment, pipes, waiting,
 * termination and start errors. The last test starts a shell wrapper that launches a Python
 * process of its own, and uses a TCP port held by that grandchild as the sign that it is still
 * alive. The programs sh, sleep and python3 must be available.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "test_support/temp_dir.h"

namespace quillora::platform {
namespace {

// Reads until end of file, which a pipe reports only once every copy of its write end is closed,
// so this blocks while a process still holds one.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithItsExtraEnvironment) {
  // The second "sh" becomes $0 of the -c script, so "$@" starts at "a b". The shell's printf
  // reuses '%s|' for each argument, which gives five fields, the last from EXTRA.
  ChildOptions options;
  // Each argument arrives whole: no shell splits or expands them.
  options.argv = {"sh", "-c", "printf '%s|' \"$@\" \"$EXTRA\"; printf 'to stderr' >&2",
                  "sh", "a b", "$HOME", ";true", "*"};
  options.env = {{"EXTRA", "set"}};
  options.stdout_mode = ChildStdio::Pipe;
  options.stderr_mode = ChildStdio::Pipe;
  auto child = spawn_child(options);
  ASSERT_TRUE(child) << child.error().message;
  // Draining stdout first works because the nine bytes on stderr fit in the pipe. A child writing
  // more than the pipe holds would block there and never close stdout.
  EXPECT_EQ(read_all((*child)->stdout_fd()), "a b|$HOME|;true|*|set|");
  EXPECT_EQ(read_all((*child)->stderr_fd()), "to stderr");
  auto ended = (*child)->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->describe(), "exit code: 0");
}

TEST(ChildProcess, TryWaitTerminateAndReap) {
  ChildOptions options;
  options.argv = {"sleep", "30"};
  auto child = spawn_child(options);
  ASSERT_TRUE(child);
  auto running = (*child)->try_wait();
  ASSERT_TRUE(running);
  // The outer result says whether the query worked, the inner one whether the child has ended.
  EXPECT_FALSE(*running);
  ASSERT_TRUE((*child)->terminate());
  auto ended = (*child)->wait();
  ASSERT_TRUE(ended);
  // Signal 9 is SIGKILL; a plain SIGTERM would have ended sleep with 15.
  EXPECT_EQ(ended->describe(), "signal: 9");
  EXPECT_TRUE((*child)->terminate());  // an ended child counts as terminated
  // The system hands out an exit status only once, so the child object has to keep it for later
  // calls.
  auto again = (*child)->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->signal, 9);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {{{"quillora-no-such-program"}, "No such file or directory (os error 2)"},
               {{"/nonexistent/dir/tool"}, "No such file or directory (os error 2)"},
               {{}, "No such file or directory (os error 2)"},
               {{"/dev/null"}, "Permission denied (os error 13)"}};
  for (const auto& c : cases) {
    ChildOptions options;
    options.argv = c.argv;
    auto child = spawn_child(options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message, c.error);
    // The same programs must also fail at the call itself when tied to the parent or detached, not
    // later through an exit status.
    options.die_with_parent = true;
    EXPECT_FALSE(spawn_child(options));
    EXPECT_FALSE(spawn_detached(options));
  }
}

// A wrapper, as a packaged server often is: a shell that starts the real program (here one
// that holds a port and says which) and waits for it.
constexpr const char* kWrapper = R"(#!/bin/sh
python3 -c '
import os, signal, socket, sys, time
if sys.argv[2] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(600)
' "$1" "$2" &
wait
)";

// Whether a listener holds the port.
bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With SO_REUSEADDR, connections lingering in TIME_WAIT do not make the port look taken, while a
  // listening socket still makes bind fail on Linux.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return taken;
}

TEST(ChildProcess, StoppingAChildThatMustDieWithUsStopsWhatItStarted) {
  test_support::TempDir dir;
  const auto script = dir.path() / "wrapper.sh";
  std::ofstream(script) << kWrapper;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  struct Case {
    const char* on_term;
  } cases[] = {{"obey"}, {"ignore"}};  // the second one only ends by SIGKILL after the grace period
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_term);
    const auto port_file = dir.path() / (std::string("port-") + c.on_term);
    ChildOptions options;
    options.argv = {script.string(), port_file.string(), c.on_term};
    options.die_with_parent = true;
    options.stop_grace = std::chrono::milliseconds(300);
    auto child = spawn_child(options);
    ASSERT_TRUE(child) << child.error().message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The script renames its file into place only after listen(), so once the file exists the
    // number is complete and the port is held.
    while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(port_file));
    int port = 0;
    std::ifstream(port_file) >> port;
    ASSERT_TRUE(port_taken(port));

    ASSERT_TRUE((*child)->terminate());
    ASSERT_TRUE((*child)->wait());
    // Nothing of the group is left holding the port: the next start can take it.
    const auto freed_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // wait() covers the wrapper, and the Python process may vanish a little later, hence the
    // polling. Left alone, it would sleep for 600 seconds and outlast this deadline.
    while (port_taken(port) && std::chrono::steady_clock::now() < freed_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(port_taken(port));
  }
}

}  // namespace
}  // namespace quillora::platform
