#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The window the user works in: the active top-level window, its title and the file name
// of the program that owns it. Read afresh on every call, from any thread.
namespace quillora::platform {

struct ForegroundReading {
  bool has_window = false;
  std::optional<std::string> title;            // absent when empty or unreadable
  std::optional<std::string> executable_name;  // the file name of the owner's program, as the OS gives it
  std::optional<uint32_t> process_id;          // the owner's process, when the window names it
};

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  virtual ForegroundReading read() = 0;
  // The active window's own handle, to tell two windows apart; none without one.
  virtual std::optional<uint64_t> active_window_id() { return std::nullopt; }
};

}  // namespace quillora::platform
