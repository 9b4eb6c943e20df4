#include "insertion/external_script.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

extern char** environ;

namespace quillora::insertion {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::clipboard";
// What is kept of each output stream for the error text; the rest is read and dropped.
constexpr size_t kKeptOutput = 64 * 1024;

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

}  // namespace

Status run_external_paste_script(const std::string& text, const std::string& script_path,
                                 std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  if (!fs::path(script_path).is_absolute()) return fail("External script path must be absolute");
  std::error_code ec;
  fs::path canonical = fs::canonical(script_path, ec);
  if (ec) return fail(fmt::format("Failed to resolve external script path '{}': {}", script_path, ec.message()));
  struct stat info {};
  if (stat(canonical.c_str(), &info) != 0)
    return fail(fmt::format("Failed to read external script metadata '{}': {}", script_path, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return fail("External script path must point to a file");
  const std::string shown = canonical.string();
  if (info.st_mode & S_IWOTH) return fail(fmt::format("External script '{}' must not be writable by other users", shown));
  log::info(kTarget, "Pasting via external script: {}", shown);

  Pipe out, err;
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
    return fail(fmt::format("Failed to execute external script '{}': {}", shown, std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that the time limit ends what it started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string arg0 = shown;
  std::string arg1 = text;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, shown.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0)
    return fail(fmt::format("Failed to execute external script '{}': {}", shown, std::strerror(spawned)));
  close(out.fd[1]);
  out.fd[1] = -1;
  close(err.fd[1]);
  err.fd[1] = -1;

  std::string stdout_text, stderr_text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  int open_streams = 2;
  char buffer[8192];
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = k == 0 ? stdout_text : stderr_text;
        if (sink.size() < kKeptOutput) sink.append(buffer, std::min(static_cast<size_t>(n), kKeptOutput - sink.size()));
      } else if (n == 0 || errno != EINTR) {
        int& fd = k == 0 ? out.fd[0] : err.fd[0];
        close(fd);
        fd = -1;
        --open_streams;
      }
    }
    if (open_streams > 0 && out.fd[0] < 0 && err.fd[0] < 0) break;
  }
  int status = 0;
  if (timed_out) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(fmt::format("External script '{}' timed out after {} s", shown,
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  // Output closed: wait for the end, still within the limit.
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(fmt::format("External script '{}' timed out after {} s", shown,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    usleep(5000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
  const std::string code = WIFEXITED(status) ? fmt::format("Some({})", WEXITSTATUS(status)) : "None";
  const std::string shown_err = lossy_utf8(stderr_text), shown_out = lossy_utf8(stdout_text);
  return fail(fmt::format("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", shown, code,
                          trim_ascii_whitespace(shown_err), trim_ascii_whitespace(shown_out)));
}

}  // namespace quillora::insertion
