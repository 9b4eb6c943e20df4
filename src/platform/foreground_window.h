#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The window the user works in: the active top-level window, its title and the file name
// of the program that owns it. Read afresh on every call, from any thread.
namespace quillora::platform {

struct ForegroundReading {
  bool has_window = false;
  std::optional<std::string> title = std::nullopt;            // absent when empty or unreadable
  std::optional<std::string> executable_name = std::nullopt;  // the file name of the owner's program, as the OS gives it
  std::optional<uint32_t> process_id = std::nullopt;          // the owner's process, when the window names it
  // What the window says it is (X11's WM_CLASS): its instance and class names.
  std::optional<std::string> window_instance = std::nullopt;
  std::optional<std::string> window_class = std::nullopt;
  // When the owner's program is an interpreter (python3, perl, sh, ...): the file name of
  // the script it runs, which is the program the user started.
  std::optional<std::string> script_name = std::nullopt;
  // The owner (or a child of it) holds a pseudo-terminal master: the window is a
  // terminal's, whatever its program is called.
  bool pseudo_terminal = false;
};

// Whether the program (a path or a file name) is an interpreter that runs a script named
// in its arguments: python3.11, perl, sh, node, …
bool is_interpreter(std::string_view executable);

// The file name of the script an interpreter runs, from the process's argument vector
// (argv[0] first): none when `executable` is no interpreter or no script is named.
std::optional<std::string> script_of_interpreter(std::string_view executable, const std::vector<std::string>& argv);

// A process's argument vector from its command line as Linux gives it (/proc/PID/cmdline:
// each argument ended by a NUL), kMaxArguments at most.
inline constexpr size_t kMaxArguments = 256;
std::vector<std::string> split_command_line(std::string_view bytes);

// The instance and class names of a WM_CLASS property's bytes (each ended by a NUL);
// an empty or missing name is none. The bytes are as the window gave them (Latin-1).
struct WindowClassNames {
  std::optional<std::string> instance;
  std::optional<std::string> window_class;
};
WindowClassNames split_window_class(std::string_view bytes);

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  virtual ForegroundReading read() = 0;
  // The active window's own handle, to tell two windows apart; none without one.
  virtual std::optional<uint64_t> active_window_id() { return std::nullopt; }
};

}  // namespace quillora::platform
