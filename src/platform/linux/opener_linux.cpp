/*
 * Opens URLs, files and folders by starting a desktop launcher as a child process. Each public
 * method validates its target first, then run() picks the launcher, spawns it with its standard
 * streams on /dev/null and polls for its exit up to a configured wait. An early exit decides the
 * result; a launcher that outlasts the wait counts as success and is reaped by a detached thread.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/opener.h"

extern char** environ;

namespace quillora::platform {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::opener";

// Walks PATH from left to right and returns the first match. Empty entries are skipped, so
// "/a::/b" tries /a and then /b, and not the current directory, which a shell would read into the
// gap.
std::optional<std::filesystem::path> find_in_path(std::string_view program) {
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // Directories can pass the X_OK test as well, hence the second check for a regular file.
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

class LinuxOpener final : public Opener {
 public:
  explicit LinuxOpener(SystemOpenerOptions options) : options_(std::move(options)) {}

  Status open_url(std::string_view url) override {
    if (auto valid = validate_url_for_opening(url); !valid) return valid;
    return run(url);
  }
  Status open_path(const std::filesystem::path& path) override {
    if (auto valid = validate_path_for_opening(path); !valid) return valid;
    return run(path.string());
  }
  Status reveal_item(const std::filesystem::path& path) override {
    if (auto valid = validate_path_for_opening(path); !valid) return valid;
    // The file manager opened on the item's folder.
    return run(path.parent_path().string());
  }

 private:
  Result<std::filesystem::path> launcher() const {
    // A configured launcher wins and is not checked here; if it cannot be run, the spawn reports
    // it.
    if (options_.launcher) return *options_.launcher;
    for (std::string_view program : {"xdg-open", "gio"})
      if (auto found = find_in_path(program)) return *found;
    return fail("no program to open it with was found (xdg-open or gio)");
  }

  Status run(std::string_view target) const {
    auto program = launcher();
    if (!program) return tl::unexpected(program.error());
    const std::vector<std::string> args = opener_argv(*program, target);
    // These pointers reach into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    // args[0] is used as a path, with no PATH search. posix_spawn returns the error number itself,
    // which is why the message below is built from its result and not from errno.
    const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(fmt::format("{} (os error {})", std::strerror(spawned), spawned));

    const auto deadline = std::chrono::steady_clock::now() + options_.wait;
    // WNOHANG makes waitpid return 0 while the child runs. The child is checked before the
    // deadline, so even a wait of zero looks once. With a wait of 50 ms, an exit with status 3
    // after 15 ms is seen at the next poll, about 20 ms in, and becomes a failure.
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
        if (WIFEXITED(status))
          return fail(fmt::format("{} failed with exit status {}", program->filename().string(), WEXITSTATUS(status)));
        return fail(fmt::format("{} ended by signal {}", program->filename().string(), WTERMSIG(status)));
      }
      if (done < 0 && errno != EINTR) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: it stays with the program it started. Reap it when it ends.
    log::debug(kTarget, "{} still running after {} ms; reaping it in the background", program->filename().string(),
               options_.wait.count());
    // Only the pid is captured, by value, so the thread does not depend on this opener still
    // existing. Without the waitpid the ended child would remain a zombie for as long as this
    // process runs.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return ok();
  }

  SystemOpenerOptions options_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener(SystemOpenerOptions options) {
  return std::make_unique<LinuxOpener>(std::move(options));
}

}  // namespace quillora::platform
