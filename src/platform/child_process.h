#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

// Child processes: started from an argument vector (never through a shell), asked without
// waiting whether they ended, terminated and reaped.
namespace quillora::platform {

enum class ChildStdio { Null, Pipe, Inherit };

struct ChildOptions {
  // argv[0] is the program: a path, or a bare name looked up through PATH.
  std::vector<std::string> argv;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  ChildStdio stdin_mode = ChildStdio::Null;
  ChildStdio stdout_mode = ChildStdio::Null;
  ChildStdio stderr_mode = ChildStdio::Null;
  // The child gets SIGKILL when this process ends, however it ends. It also leads a
  // process group of its own, which is stopped whole: whatever it started goes with it.
  bool die_with_parent = false;
  // With die_with_parent: how long terminate() lets the group end on SIGTERM before the
  // rest of it gets SIGKILL.
  std::chrono::milliseconds stop_grace{3000};
  // With die_with_parent: once the child itself ended, what is left of its group gets
  // SIGKILL. Off for a child whose helpers may rightly outlive it (a paste script that
  // leaves a typing tool running in the background).
  bool stop_group_on_exit = true;
};

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  std::optional<int> code;
  std::optional<int> signal;
  // "exit code: 1", "signal: 9".
  std::string describe() const;
};

// One started child. Dropping the object releases its handles (pipes) without stopping
// the process; an ended child that nobody waited for is reaped then.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // None while it runs; its end once it ended (the child is reaped then; with
  // die_with_parent, what is left of its group gets SIGKILL first).
  virtual Result<std::optional<ChildExit>> try_wait() = 0;
  // SIGKILL; an ended child counts as terminated. A child started with die_with_parent is
  // stopped with its process group: SIGTERM to the group, and once the child ended or the
  // grace period passed, SIGKILL to what is left of it.
  virtual Status terminate() = 0;
  // Blocks until it ends and reaps it.
  virtual Result<ChildExit> wait() = 0;
  // Waits at most `limit`; none when it still runs then.
  virtual Result<std::optional<ChildExit>> wait_for(std::chrono::milliseconds limit) = 0;
  // The reading end of the child's standard output when it is a pipe, else -1. Owned by
  // the object; close_stdout() closes it early.
  virtual int stdout_fd() const = 0;
  virtual void close_stdout() = 0;
  // The same for standard error.
  virtual int stderr_fd() const = 0;
  virtual void close_stderr() = 0;
};

// Starts a child. The error carries the operating system's message ("No such file or
// directory (os error 2)").
Result<std::unique_ptr<ChildProcess>> spawn_child(const ChildOptions& options);

// Starts a program that outlives us: double fork, new session, standard streams on the
// null device; the intermediate child is reaped at once, so no zombie remains.
Status spawn_detached(const ChildOptions& options);

// Looks a bare program name up on PATH the way spawn_child would; a name with a slash is
// answered as it is. None when not found.
std::optional<std::string> find_program(const std::string& name);

}  // namespace quillora::platform
