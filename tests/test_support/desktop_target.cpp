#include "test_support/desktop_target.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quillora::test_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

DesktopTarget::DesktopTarget(const std::string& program, const std::filesystem::path& output,
                             const std::string& initial, bool accessible)
    : output_(output) {
  std::string path = program, out = output.string(), text = initial;
  char* argv[] = {path.data(), out.data(), text.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!accessible || std::string_view(*e).rfind("NO_AT_BRIDGE=", 0) != 0) env.push_back(*e);
  env.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, env.data()), 0);
}

DesktopTarget::~DesktopTarget() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void DesktopTarget::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string DesktopTarget::text() const {
  std::ifstream in(output_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void DesktopTarget::pause() { kill(pid_, SIGSTOP); }
void DesktopTarget::resume() { kill(pid_, SIGCONT); }

}  // namespace quillora::test_support
