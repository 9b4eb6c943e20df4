/*
 * Starts child programs with posix_spawn, in two ways. run_program blocks, draining both output
 * pipes until they close, then collects the exit status. BackgroundProgram keeps the child's pid
 * instead: a positive pid_ means there is a child to signal or wait for, and -1 makes the control
 * methods do nothing. stop() and kill_now() both wait for the child and then reset pid_.
 */
#include "test_support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace quillora::test_support {

ProcessResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by dup2 as 1 and 2
  // lack the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Pointers are taken only after env_text is complete, as its growth could move the strings.
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the reads below would never reach the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  ProcessResult result;
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::string* sinks[] = {&result.out, &result.err};
  int open_fds = 2;
  // Both pipes are watched together, so a child that fills one cannot stall while the other is
  // being read.
  while (open_fds > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while its slot keeps
        // matching its sink.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal keeps the default -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

namespace {

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

BackgroundProgram::BackgroundProgram(std::vector<std::string> argv, BackgroundOptions options)
    : errors_to_(std::move(options.errors_to)) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : options.set_env) env.push_back(e.data());
  for (char** e = environ; *e; ++e) {
    bool kept = true;
    // An inherited entry is matched by name: setting "LANG=C" drops an inherited "LANG=fr_FR", so
    // the child sees the name once.
    for (const auto& name : options.drop_env) kept = kept && variable_name(*e) != name;
    for (const auto& set : options.set_env) kept = kept && variable_name(*e) != variable_name(set);
    if (kept) env.push_back(*e);
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors_to_.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errors_to_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = options.search_path ? posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data())
                                     : posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  // A failed start does not throw; started() tells it.
  if (rc != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool BackgroundProgram::running() {
  if (pid_ <= 0) return false;
  // Zero means the child still runs. The call that first finds it ended also reaps it and stores
  // its status; later calls get an error and answer false too.
  return waitpid(pid_, &status_, WNOHANG) == 0;
}

void BackgroundProgram::stop() {
  if (pid_ <= 0) return;
  if (running()) {
    kill(pid_, SIGTERM);
    // 100 waits of 100 ms make the ten seconds. A paused child leaves SIGTERM pending, so it goes
    // by the SIGKILL that follows.
    for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (running()) kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  pid_ = -1;
  if (!errors_to_.empty()) std::cerr << errors();
}

void BackgroundProgram::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
}

void BackgroundProgram::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void BackgroundProgram::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string BackgroundProgram::errors() const {
  std::ifstream in(errors_to_, std::ios::binary);
  // Without a file to open, the stream yields nothing and the result is empty.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quillora::test_support
