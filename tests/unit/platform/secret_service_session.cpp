/*
 * Gives tests a private D-Bus session with its own unlocked gnome-keyring, shared by the whole
 * process. get() starts it on first use and publishes its bus address in this process's
 * environment; run() starts programs in the same closed environment and returns their output. The
 * session lives as long as its standard input: its script ends in cat, which waits until
 * shutdown() closes stdin_fd_. stop() runs at exit and takes it all down.
 */
#include "secret_service_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

extern char** environ;

namespace quillora::testing {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<SecretServiceSession>& instance() {
  static std::unique_ptr<SecretServiceSession> session;
  return session;
}

// The pointers borrow from items, which must outlive the result unchanged. The closing null is how
// the spawn call finds the end.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv with the given environment, its standard input and output on pipes.
// Standard error goes to /dev/null when `quiet`.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int& in_fd, int& out_fd,
          bool quiet = false) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of programs started later. One that inherited the write end
  // of the session's input would keep cat waiting after shutdown() closes its own. The dup2 copies
  // in the child do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  // Failure comes back as an error number in rc, not through errno. The program is looked up on
  // this process's PATH, not the one in env.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copies. Keeping out[1] open here would mean its output never reaches
  // an end.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  in_fd = in[1];
  out_fd = out[0];
  return pid;
}

// Reads until `stop` is seen (or end of output) with a deadline.
std::string read_until(int fd, char stop, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 200 ms so that a silent program cannot outlast the deadline.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A stop of '\0' turns the search off and reads to the end of output. Otherwise text may run
    // past the stop character, since whole chunks are appended.
    if (stop && text.find(stop) != std::string::npos) break;
  }
  return text;
}

// Polls because waitpid has no time limit. False means the child was not reaped within the limit,
// so callers signal it and wait again; status is written only on true.
bool wait_for(int pid, std::chrono::seconds limit, int* status = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      if (status) *status = st;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

SecretServiceSession* SecretServiceSession::get(std::string* error) {
  auto& session = instance();
  if (!session) {
    session.reset(new SecretServiceSession());
    if (auto why = session->start(); !why.empty()) {
      if (error) *error = why;
      // Dropping the failed session lets the next get() try afresh.
      session.reset();
      return nullptr;
    }
    // Registered after instance() has made its static. Exit handlers and static destructors run in
    // reverse order, so stop() still finds the pointer alive.
    std::atexit(&SecretServiceSession::stop);
  }
  return session.get();
}

void SecretServiceSession::stop() {
  if (auto& session = instance()) {
    // The process's shared session-bus connection would end the process when its bus
    // goes away; the bus ending here is expected.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    session->shutdown();
    session.reset();
  }
}

std::string SecretServiceSession::start() {
  folder_ = std::make_unique<test_support::TempDir>();
  if (folder_->path().empty()) return "cannot make a temporary folder";
  const fs::path& root = folder_->path();
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all);

  std::random_device random;
  const std::string password = fmt::format("{:08x}{:08x}{:08x}", random(), random(), random());
  const char* path = std::getenv("PATH");
  // Built from nothing instead of copied from this process, so the user's own folders and session
  // variables do not leak in.
  env_ = {
      fmt::format("PATH={}", path ? path : "/usr/bin:/bin"),
      fmt::format("HOME={}", (root / "home").string()),
      fmt::format("XDG_DATA_HOME={}", (root / "data").string()),
      fmt::format("XDG_CONFIG_HOME={}", (root / "config").string()),
      fmt::format("XDG_CACHE_HOME={}", (root / "cache").string()),
      fmt::format("XDG_RUNTIME_DIR={}", (root / "runtime").string()),
  };
  std::vector<std::string> session_env = env_;
  // Added to the copy only, so programs started by run() do not see the password.
  session_env.push_back("QUILLORA_TEST_KEYRING_PASSWORD=" + password);
  // The script is fixed text; the password reaches the daemon on its standard input only.
  const std::string script =
      "printf '%s' \"$QUILLORA_TEST_KEYRING_PASSWORD\" | "
      "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1\n"
      // Wait until the daemon owns the Secret Service name on the bus.
      "for i in $(seq 100); do\n"
      "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break\n"
      "  sleep 0.05\n"
      "done\n"
      "printf 'BUS=%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"\n"
      "exec cat >/dev/null\n";
  int out_fd = -1;
  pid_ = spawn({"dbus-run-session", "--", "sh", "-c", script}, session_env, stdin_fd_, out_fd);
  if (pid_ < 0) return "cannot start dbus-run-session (install the packages of deps/apt/test/settings.txt)";
  const std::string line = read_until(out_fd, '\n', std::chrono::seconds(30));
  close(out_fd);
  const auto at = line.find("BUS=");
  // Six characters are the least that can work: "BUS=", one character of address and the newline.
  // An empty address gives five and is refused.
  if (at == std::string::npos || line.size() < at + 6) {
    shutdown();
    return "the Secret Service session did not start: " + line;
  }
  // For "BUS=unix:path=/tmp/x\n" at is 0 and the newline is at 20, so 16 characters are taken from
  // position 4.
  bus_address_ = line.substr(at + 4, line.find('\n', at) - at - 4);
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  // env_ serves the programs of run(), this serves libraries inside the process. GLib keeps one
  // shared session connection, so this must come before its first use.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  return "";
}

void SecretServiceSession::shutdown() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);  // the session's last program ends, and the bus with it
    stdin_fd_ = -1;
  }
  // Signals only if closing the input was not enough within ten seconds.
  if (pid_ > 0 && !wait_for(pid_, std::chrono::seconds(10))) {
    kill(pid_, SIGTERM);
    wait_for(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  // Removed last, once the programs that use the folder have had time to end. With both members
  // reset to -1, a second call does nothing.
  folder_.reset();
}

std::optional<std::string> SecretServiceSession::run(const std::vector<std::string>& argv) const {
  int in_fd = -1, out_fd = -1;
  const int pid = spawn(argv, env_, in_fd, out_fd, /*quiet=*/true);
  if (pid < 0) return std::nullopt;
  // A program that reads its standard input sees the end at once instead of waiting.
  close(in_fd);
  std::string text = read_until(out_fd, '\0', std::chrono::seconds(20));
  close(out_fd);
  int status = 0;
  if (!wait_for(pid, std::chrono::seconds(10), &status)) {
    kill(pid, SIGKILL);
    wait_for(pid, std::chrono::seconds(5));
    return std::nullopt;
  }
  // Success without output returns an empty string, which still counts as a value; a non-zero exit
  // or a signal returns none.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace quillora::testing
