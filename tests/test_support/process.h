#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillora::test_support {

struct ProcessResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs a program to its end with exactly the environment given (no shell), feeding it
// no input, and collects what it wrote.
ProcessResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

struct BackgroundOptions {
  // Variables set for the program ("NAME=value"), over this process's environment.
  std::vector<std::string> set_env = {};
  // Variables of this process's environment left out of the program's.
  std::vector<std::string> drop_env = {};
  // The program is looked for on PATH when argv[0] holds no slash.
  bool search_path = false;
  // Where its standard error goes (a file made afresh); copied to ours once it has ended.
  std::filesystem::path errors_to = {};
};

// A program started in the background with this process's environment (as `options`
// changes it), ended with SIGTERM (SIGKILL after ten seconds) at the latest when it goes.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(std::vector<std::string> argv, BackgroundOptions options = {});
  ~BackgroundProgram() { stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  void stop();
  // Ends it at once (SIGKILL), as a crash would: it says goodbye to nobody.
  void kill_now();
  // Holds it still, as a busy application is, and lets it go on.
  void pause();
  void resume();
  // What it wrote to its standard error so far (with `errors_to`).
  std::string errors() const;

 private:
  std::filesystem::path errors_to_;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace quillora::test_support
