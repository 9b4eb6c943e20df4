#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "test_support/process.h"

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

  // The field's text as the target last wrote it.
  std::string text() const;
  // Holds the target still, as a busy application is, and lets it go on.
  void pause() { program_.pause(); }
  void resume() { program_.resume(); }
  // Ends the target at once (SIGKILL), as a crash would: it says goodbye to nobody.
  void kill_now() { program_.kill_now(); }

 private:
  std::filesystem::path output_;
  BackgroundProgram program_;
};

}  // namespace quillora::test_support
