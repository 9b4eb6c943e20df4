#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pseudo_terminal.h"

namespace quillora::platform {
namespace {

TEST(PseudoTerminal, OnlyTheMasterSideCounts) {
  struct Case {
    const char* target;
    bool master;
  };
  const Case cases[] = {
      {"/dev/ptmx", true},
      {"/dev/pts/ptmx", true},  // a devpts instance of its own (containers, sandboxes)
      {"/dev/pts/3", false},    // any program run in a terminal holds its slave side
      {"/dev/tty", false},
      {"/home/me/ptmx", false},
      {"ptmx", false},
      {"/dev/ptmx2", false},
      {"socket:[81234]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pseudo_terminal_master(c.target), c.master) << c.target;
}

// A child that holds a master, or nothing, until it is killed.
pid_t child_holding(bool master) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (master) (void)posix_openpt(O_RDWR | O_NOCTTY);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The process a window names, or a child of it, holding the master; nobody holding it;
// a process that is gone.
TEST(PseudoTerminal, AProcessOrItsChildHoldingAMasterIsATerminal) {
  const auto self = static_cast<uint32_t>(getpid());
  ASSERT_FALSE(holds_pseudo_terminal(self));
  const pid_t plain = child_holding(false);
  ASSERT_GT(plain, 0);
  EXPECT_FALSE(holds_pseudo_terminal(self)) << "a child holding no master";
  EXPECT_FALSE(holds_pseudo_terminal(static_cast<uint32_t>(plain)));

  const pid_t holder = child_holding(true);
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(holds_pseudo_terminal(static_cast<uint32_t>(holder)));
  EXPECT_TRUE(holds_pseudo_terminal(self)) << "the parent of a process holding a master";
  end(holder);
  EXPECT_FALSE(holds_pseudo_terminal(static_cast<uint32_t>(holder))) << "a process that is gone";
  EXPECT_FALSE(holds_pseudo_terminal(self));
  end(plain);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  EXPECT_TRUE(holds_pseudo_terminal(self));
  close(master);
  EXPECT_FALSE(holds_pseudo_terminal(0));
}

}  // namespace
}  // namespace quillora::platform
