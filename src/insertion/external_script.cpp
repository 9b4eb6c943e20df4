/*
 * Runs a script with the text to paste and turns its outcome into a Status. The path is checked
 * first: absolute, resolvable, a regular file, not writable by others. Then the child is spawned,
 * both its output pipes are drained in one loop until they close, and its exit is awaited. One
 * deadline spans the draining and the wait. Exit code 0 is success; any other end gives an error
 * carrying the code and both outputs.
 */
#include "insertion/external_script.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"

namespace quillora::insertion {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::clipboard";
// What is kept of each output stream for the error text; the rest is read and dropped.
constexpr size_t kKeptOutput = 64 * 1024;

}  // namespace

Status run_external_paste_script(const std::string& text, const std::string& script_path,
                                 std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  if (!fs::path(script_path).is_absolute()) return fail("External script path must be absolute");
  std::error_code ec;
  // Follows symbolic links and fails for a missing path, so the checks below and the spawn use the
  // resolved file, not the link.
  fs::path canonical = fs::canonical(script_path, ec);
  if (ec) return fail(fmt::format("Failed to resolve external script path '{}': {}", script_path, ec.message()));
  struct stat info {};
  if (stat(canonical.c_str(), &info) != 0)
    return fail(fmt::format("Failed to read external script metadata '{}': {}", script_path, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return fail("External script path must point to a file");
  const std::string shown = canonical.string();
  // Only the write bit for others counts here: mode 0775 passes, 0777 is refused.
  if (info.st_mode & S_IWOTH) return fail(fmt::format("External script '{}' must not be writable by other users", shown));
  log::info(kTarget, "Pasting via external script: {}", shown);

  platform::ChildOptions options;
  options.argv = {shown, text};
  options.stdout_mode = platform::ChildStdio::Pipe;
  options.stderr_mode = platform::ChildStdio::Pipe;
  // Its own process group, so that the time limit ends what it started too, at once;
  // what it leaves running in the background when it ends in time is its own business.
  options.die_with_parent = true;
  options.stop_grace = std::chrono::milliseconds(0);
  options.stop_group_on_exit = false;
  auto spawned = platform::spawn_child(options);
  if (!spawned) return fail(fmt::format("Failed to execute external script '{}': {}", shown, spawned.error().message));
  platform::ChildProcess& child = **spawned;
  // Stops and reaps the child before reporting. The results of both calls are dropped, since the
  // time limit is the error to return. The limit is cut to whole seconds, so 1500 ms reads as 1 s.
  const auto timed_out = [&] {
    (void)child.terminate();
    (void)child.wait();
    return fail(fmt::format("External script '{}' timed out after {} s", shown,
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  };

  std::string stdout_text, stderr_text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[8192];
  // Both pipes are read in the same loop, because a script blocks once a pipe that nobody reads is
  // full.
  while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return timed_out();
    pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
    // One round waits at most a second: with 9500 ms left it polls for 1000, with 300 left for
    // 300.
    int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = k == 0 ? stdout_text : stderr_text;
        // With 60000 bytes kept, a read of 8192 adds only 5536 and fills the 65536.
        if (sink.size() < kKeptOutput) sink.append(buffer, std::min(static_cast<size_t>(n), kKeptOutput - sink.size()));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than an interruption, closes this stream; an
        // interrupted read is tried again.
        k == 0 ? child.close_stdout() : child.close_stderr();
      }
    }
  }
  // Output closed: wait for the end, still within the limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto ended = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  // An empty result means that the script closed its outputs but still runs at the deadline.
  if (ended && !*ended) return timed_out();
  if (!ended) return fail(fmt::format("Failed to execute external script '{}': {}", shown, ended.error().message));
  const platform::ChildExit& end_state = **ended;
  // A missing exit code does not equal 0, so it counts as a failure and is shown as None.
  if (end_state.code == 0) return ok();
  const std::string code = end_state.code ? fmt::format("Some({})", *end_state.code) : "None";
  const std::string shown_err = lossy_utf8(stderr_text), shown_out = lossy_utf8(stdout_text);
  return fail(fmt::format("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", shown, code,
                          trim_ascii_whitespace(shown_err), trim_ascii_whitespace(shown_out)));
}

}  // namespace quillora::insertion
