/*
 * Starts programs with fork and execve and hands back a handle to poll, wait for or stop them.
 * Arguments, environment and descriptors are made ready before the fork, because the child may
 * then make only async-signal-safe calls. A close-on-exec pipe carries the child's errno back, so
 * a failed start is returned as an error and not as a child that ended early. Children tied to our
 * life are forked on one lasting thread and lead their own process group; detached ones are forked
 * twice and leave no handle.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace quillora::platform {

namespace {

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// Sets the code or the signal, not both: a child that returned 3 gives code 3, one ended by
// SIGKILL gives signal 9.
ChildExit exit_of(int status) {
  ChildExit out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

// The regular-file test matters because directories commonly carry the execute bit too. stat
// follows symbolic links, so a link to a program passes.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The environment of the child: ours with the options' names replaced or added.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    // An inherited entry is dropped if the options name it, so the child does not see two values:
    // with HOME=/a inherited and HOME set to /b in the options, only HOME=/b is passed on.
    bool replaced = false;
    for (const auto& [key, value] : options.env) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : options.env) out.push_back(key + "=" + value);
  return out;
}

// Owns the pid until it is reaped and the parent's ends of the output pipes until they are closed.
// The first successful reaping stores its result in exit_ and sets ended_; after that the pid may
// belong to another process, so no method signals or waits on it again.
class LinuxChild final : public ChildProcess {
 public:
  // `group`: the child leads its own process group, which is stopped with it.
  LinuxChild(pid_t pid, int out_fd, int err_fd, const ChildOptions& options)
      : pid_(pid),
        out_fd_(out_fd),
        err_fd_(err_fd),
        group_(options.die_with_parent),
        stop_rest_(options.die_with_parent && options.stop_group_on_exit),
        grace_(options.stop_grace) {}
  ~LinuxChild() override {
    close_stdout();
    close_stderr();
    // Nobody will wait for it any more: an ended child is reaped now, a running one is
    // left to run (its zombie, if any, belongs to init once we are gone).
    if (!ended_) (void)::waitpid(pid_, nullptr, WNOHANG);
  }
  int pid() const override { return pid_; }

  Result<std::optional<ChildExit>> try_wait() override {
    // A child can be reaped only once, so later calls answer from the stored result.
    if (ended_) return std::optional<ChildExit>(exit_);
    // Here the order is look, kill, reap. Reaping first would free the pid, and with it the safe
    // use of that number as the group's name.
    if (stop_rest_) {
      auto exited = leader_exited();
      if (!exited) return tl::unexpected(exited.error());
      if (!*exited) return std::optional<ChildExit>();
      kill_rest_of_group();
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) return fail(os_error(errno));
    if (r == 0) return std::optional<ChildExit>();
    ended_ = true;
    exit_ = exit_of(status);
    return std::optional<ChildExit>(exit_);
  }

  // Only sends signals and does not reap, so the exit still has to be collected with wait,
  // wait_for or try_wait. ESRCH counts as success, since there is then nothing left to stop.
  Status terminate() override {
    if (ended_) return ok();
    if (!group_) {
      if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_error(errno));
      return ok();
    }
    // A negative pid addresses the whole process group.
    if (::kill(-pid_, SIGTERM) != 0 && errno != ESRCH) return fail(os_error(errno));
    const auto deadline = std::chrono::steady_clock::now() + grace_;
    // Gives the group up to grace_ to end by itself, looking every 10 ms. With a grace of zero the
    // loop looks once and goes straight on to SIGKILL.
    for (;;) {
      auto exited = leader_exited();
      if (!exited || *exited || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Sent even when the leader has ended, because other members of the group may have ignored
    // SIGTERM.
    if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_error(errno));
    return ok();
  }

  Result<ChildExit> wait() override {
    if (ended_) return exit_;
    if (stop_rest_) {
      siginfo_t info{};
      int r;
      // Blocks until the child ends but leaves it unreaped, so that the group can still be killed
      // by its id before waitpid below frees the pid.
      do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      while (r < 0 && errno == EINTR);
      if (r < 0) return fail(os_error(errno));
      kill_rest_of_group();
    }
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error(errno));
    ended_ = true;
    exit_ = exit_of(status);
    return exit_;
  }

  // An empty optional means the limit passed with the child still running. The child is polled
  // before the time is checked, so a limit of zero still makes one attempt; the last sleep can
  // overrun the limit by about 10 ms.
  Result<std::optional<ChildExit>> wait_for(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto polled = try_wait();
      if (!polled || *polled || std::chrono::steady_clock::now() >= deadline) return polled;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int stdout_fd() const override { return out_fd_; }
  void close_stdout() override {
    // Setting the descriptor to -1 makes a second call, or the destructor's, harmless; the number
    // might by then name another open file.
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }
  int stderr_fd() const override { return err_fd_; }
  void close_stderr() override {
    if (err_fd_ >= 0) ::close(err_fd_);
    err_fd_ = -1;
  }

 private:
  // Whether the child ended, leaving it unreaped: until it is reaped its pid, which is
  // the group's id, cannot be given to another process, so the group can still be named.
  Result<bool> leader_exited() const {
    // Must start zeroed: with WNOHANG, waitid also returns 0 while the child is still running, and
    // si_pid staying 0 is what tells the two cases apart.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return fail(os_error(errno));
    return info.si_pid == pid_;
  }
  // What the ended child started goes with it.
  void kill_rest_of_group() const { (void)::kill(-pid_, SIGKILL); }

  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool group_ = false;
  // Set only together with group_, since killing by group id needs a group that the child leads.
  bool stop_rest_ = false;
  std::chrono::milliseconds grace_{0};
  bool ended_ = false;
  ChildExit exit_;
};

// Opens the null device or a pipe end for one of the child's standard streams.
struct StreamEnds {
  int child = -1;   // the descriptor the child gets (-1: inherit)
  int parent = -1;  // our end of a pipe
};

// `input` is seen from the child: it reads standard input and writes the other two. Inherit leaves
// both ends at -1, Null fills only the child's end.
Result<StreamEnds> stream_ends(ChildStdio mode, bool input) {
  StreamEnds ends;
  if (mode == ChildStdio::Inherit) return ends;
  if (mode == ChildStdio::Null) {
    ends.child = ::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (ends.child < 0) return fail(os_error(errno));
    return ends;
  }
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would keep its reader from ever seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  ends.child = input ? fds[0] : fds[1];
  ends.parent = input ? fds[1] : fds[0];
  return ends;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp, const StreamEnds (&ends)[3],
                               bool die_with_parent, pid_t parent, int report_fd) {
  // The signal mask and ignored signals survive execve, so both are reset, or the new program
  // would start with whatever our thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (die_with_parent) {
    // A group of its own, which is stopped whole.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come; a changed parent pid
    // reveals that, and the child leaves.
    if (::getppid() != parent) ::_exit(127);
  }
  for (int i = 0; i < 3; ++i)
    if (ends[i].child >= 0 && ::dup2(ends[i].child, i) < 0) {
      // Copied at once, as write may change errno.
      const int e = errno;
      (void)!::write(report_fd, &e, sizeof e);
      ::_exit(127);
    }
  ::execve(program, argv, envp);
  const int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

// Holds what execve needs, with raw pointers into strings owned elsewhere: envp points into
// env_text, argv into the caller's options.argv, which must therefore outlive the fork. Moving the
// struct keeps the pointers good, because a moved vector keeps its elements in place; a copy's
// envp would still point into the source.
struct Prepared {
  std::string program;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Result<Prepared> prepare(const ChildOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail(os_error(ENOENT));
  Prepared p;
  auto found = find_program(options.argv[0]);
  if (!found) return fail(os_error(ENOENT));
  p.program = *found;
  p.env_text = child_environment(options);
  for (const auto& a : options.argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  // execve finds the end of both arrays by a null pointer.
  p.argv.push_back(nullptr);
  for (auto& e : p.env_text) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  return p;
}

}  // namespace

std::string ChildExit::describe() const {
  if (code) return "exit code: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "exit code: unknown";
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path and skips the search; it is not checked here, so a wrong one
  // shows up as the error of execve.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH element means the current directory: "/usr/bin::/bin" tries /usr/bin, then
    // ".", then /bin.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

Result<std::unique_ptr<ChildProcess>> spawn_child_here(const ChildOptions& options);

// The parent-death signal fires when the *thread* that forked ends, not the process. Children
// that must die with us are therefore forked from one thread that lives as long as the
// process does.
class KeeperThread {
 public:
  KeeperThread() { std::thread([this] { loop(); }).detach(); }
  // Returns only when the task has finished, which is why the queued lambda may refer to this
  // call's locals. A task must not call run itself: the only thread that could serve it would be
  // waiting.
  void run(std::function<void()> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&] {
        task();
        done.set_value();
      });
    }
    wake_.notify_one();
    finished.wait();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock, so other callers can queue meanwhile; the tasks themselves run one
      // after another.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

KeeperThread& keeper_thread() {
  static KeeperThread* keeper = new KeeperThread();  // never destroyed: it outlives every caller
  return *keeper;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn_child(const ChildOptions& options) {
  if (!options.die_with_parent) return spawn_child_here(options);
  // A placeholder, as Result needs a value; the task has replaced it by the time run returns.
  Result<std::unique_ptr<ChildProcess>> out = fail("not started");
  keeper_thread().run([&] { out = spawn_child_here(options); });
  return out;
}

namespace {

Result<std::unique_ptr<ChildProcess>> spawn_child_here(const ChildOptions& options) {
  auto prepared = prepare(options);
  if (!prepared) return tl::unexpected(prepared.error());
  StreamEnds ends[3];
  const ChildStdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  // Works at any stage of the setup, because ends not yet opened are -1 and close_fd skips them.
  auto close_all = [&] {
    for (auto& e : ends) close_fd(e.child), close_fd(e.parent);
  };
  for (int i = 0; i < 3; ++i) {
    auto made = stream_ends(modes[i], i == 0);
    if (!made) {
      close_all();
      return tl::unexpected(made.error());
    }
    ends[i] = *made;
  }
  // Tells a started program from a failed one: a successful execve closes the write end, so the
  // read gives 0 bytes, while a failure sends one int holding errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    close_all();
    return fail(os_error(e));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    close_all();
    close_fd(report[0]), close_fd(report[1]);
    return fail(os_error(e));
  }
  if (pid == 0)
    become_child(prepared->program.c_str(), prepared->argv.data(), prepared->envp.data(), ends,
                 options.die_with_parent, parent, report[1]);
  // Also here, so that the group exists before we could name it; the child may have
  // done it (or exec'd) already, which is fine.
  if (options.die_with_parent) (void)::setpgid(pid, pid);
  // Must come before the read, which would otherwise wait forever on our own copy of the write
  // end.
  close_fd(report[1]);
  // Our copies of the child's ends go too, or reading its output would not reach end of file when
  // it exits.
  for (auto& e : ends) close_fd(e.child);
  close_fd(ends[0].parent);  // standard input is never fed
  int child_error = 0;
  ssize_t n;
  do n = ::read(report[0], &child_error, sizeof child_error);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  // The program never ran, so the child is reaped here and no handle is made.
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    close_fd(ends[1].parent);
    close_fd(ends[2].parent);
    ::waitpid(pid, nullptr, 0);
    return fail(os_error(child_error));
  }
  return std::unique_ptr<ChildProcess>(
      std::make_unique<LinuxChild>(pid, ends[1].parent, ends[2].parent, options));
}

}  // namespace

Status spawn_detached(const ChildOptions& options) {
  ChildOptions quiet = options;
  quiet.stdin_mode = quiet.stdout_mode = quiet.stderr_mode = ChildStdio::Null;
  quiet.die_with_parent = false;
  auto prepared = prepare(quiet);
  if (!prepared) return tl::unexpected(prepared.error());
  StreamEnds ends[3];
  for (int i = 0; i < 3; ++i) {
    auto made = stream_ends(ChildStdio::Null, i == 0);
    if (!made) {
      for (auto& e : ends) close_fd(e.child);
      return tl::unexpected(made.error());
    }
    ends[i] = *made;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    for (auto& x : ends) close_fd(x.child);
    return fail(os_error(e));
  }
  const pid_t parent = ::getpid();
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    for (auto& x : ends) close_fd(x.child);
    close_fd(report[0]), close_fd(report[1]);
    return fail(os_error(e));
  }
  // The middle process starts a new session, forks the real program and exits. The program is thus
  // cut off from our terminal, and as an orphan it is reaped by init, not by us.
  if (middle == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    if (grandchild > 0) ::_exit(0);
    become_child(prepared->program.c_str(), prepared->argv.data(), prepared->envp.data(), ends, false, parent,
                 report[1]);
  }
  close_fd(report[1]);
  for (auto& x : ends) close_fd(x.child);
  int status = 0;
  // The middle process exits right after its fork, so this wait is short and leaves no zombie.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t n;
  do n = ::read(report[0], &child_error, sizeof child_error);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  // Covers a failed second fork as well as a failed execve, since both write to the same pipe.
  if (n == static_cast<ssize_t>(sizeof child_error)) return fail(os_error(child_error));
  return ok();
}

}  // namespace quillora::platform
