#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace quillora::platform {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithItsExtraEnvironment) {
  ChildOptions options;
  // Each argument arrives whole: no shell splits or expands them.
  options.argv = {"sh", "-c", "printf '%s|' \"$@\" \"$EXTRA\"", "sh", "a b", "$HOME", ";true", "*"};
  options.env = {{"EXTRA", "set"}};
  options.stdout_mode = ChildStdio::Pipe;
  auto child = spawn_child(options);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(read_all((*child)->stdout_fd()), "a b|$HOME|;true|*|set|");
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
  EXPECT_FALSE(*running);
  ASSERT_TRUE((*child)->terminate());
  auto ended = (*child)->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->describe(), "signal: 9");
  EXPECT_TRUE((*child)->terminate());  // an ended child counts as terminated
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
    options.die_with_parent = true;
    EXPECT_FALSE(spawn_child(options));
    EXPECT_FALSE(spawn_detached(options));
  }
}

}  // namespace
}  // namespace quillora::platform
