#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace quillora::test_support {

// Polls `done` every 20 ms until it holds or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Text insertion's target program (a GTK window with one text field) started with
// `initial` in its field; it writes the field's text to `output` on every change.
// `accessible`: the target joins the accessibility bus even when this process keeps out
// of it (NO_AT_BRIDGE is left out of its environment).
class DesktopTarget {
 public:
  DesktopTarget(const std::string& program, const std::filesystem::path& output, const std::string& initial,
                bool accessible = false);
  ~DesktopTarget();
  DesktopTarget(const DesktopTarget&) = delete;
  DesktopTarget& operator=(const DesktopTarget&) = delete;

  // The field's text as the target last wrote it.
  std::string text() const;
  // Holds the target still, as a busy application is, and lets it go on.
  void pause();
  void resume();
  // Ends the target at once (SIGKILL), as a crash would: it says goodbye to nobody.
  void kill_now();

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

}  // namespace quillora::test_support
