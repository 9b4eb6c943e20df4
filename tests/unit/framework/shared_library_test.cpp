#include "framework/gtk/shared_library.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quillora::framework::gtk {
namespace {

namespace fs = std::filesystem;

const fs::path kProbe = QUILLORA_MODULE_LOCK_PROBE;

enum class Ended { passed, failed, hung };

// `scenario` in a child process of its own, which is killed if it has not ended within
// `limit`: a deadlock fails the test instead of hanging it.
Ended in_child(const std::function<bool()>& scenario, std::chrono::milliseconds limit) {
  const pid_t pid = fork();
  if (pid == 0) _exit(scenario() ? 0 : 1);
  if (pid < 0) return Ended::failed;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return Ended::hung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::passed : Ended::failed;
}

// The toolkit's thread looks a symbol up through GLib while a second thread opens a
// library whose constructor calls GLib's module functions: both end (with a bare
// dlopen() on the second thread they wait for each other forever).
TEST(SharedLibrary, OpensBesideAThreadInGLibsModuleFunctions) {
  const Ended ended = in_child(
      [] {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return false;
        setenv("QUILLORA_PROBE_FD", std::to_string(pipe_fds[1]).c_str(), 1);
        GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL);
        Result<GModule*> loaded = fail("not loaded");
        std::thread loader([&] { loaded = open_shared_library(kProbe.string()); });
        pollfd entered{pipe_fds[0], POLLIN, 0};
        if (poll(&entered, 1, 5000) != 1) {
          loader.join();
          return false;  // the constructor never ran
        }
        gpointer found = nullptr;
        g_module_symbol(self, "g_module_open", &found);  // as GtkBuilder looks a type up
        loader.join();
        auto* value = loaded ? reinterpret_cast<int (*)()>(library_symbol(*loaded, "quillora_probe_value")) : nullptr;
        return found != nullptr && value != nullptr && value() == 42;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(ended, Ended::passed) << (ended == Ended::hung ? "the two threads deadlocked" : "the load failed");
}

// A library is opened only by its full path: this GLib looks for a bare name in the
// working folder first.
TEST(SharedLibrary, OpensOnlyByItsFullPath) {
  const fs::path was = fs::current_path();
  fs::current_path(kProbe.parent_path());
  struct Case {
    std::string path;
    bool opens;
    std::string said;
  } cases[] = {
      {kProbe.string(), true, ""},
      {kProbe.filename().string(), false, "absolute path"},
      {"./" + kProbe.filename().string(), false, "absolute path"},
      {"", false, "absolute path"},
      {(kProbe.parent_path() / "no-such-library.so").string(), false, "no-such-library.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_shared_library(c.path);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!opened) {
      EXPECT_NE(opened.error().message.find(c.said), std::string::npos) << opened.error().message;
    } else {
      EXPECT_NE(library_symbol(*opened, "quillora_probe_value"), nullptr);
      EXPECT_EQ(library_symbol(*opened, "quillora_no_such_symbol"), nullptr);
    }
  }
  fs::current_path(was);
}

}  // namespace
}  // namespace quillora::framework::gtk
