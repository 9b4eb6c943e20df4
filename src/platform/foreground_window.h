#pragma once

#include <cstdint>
#include <functional>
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

// The text of a property of type STRING (WM_NAME, WM_CLASS), which is Latin-1, in UTF-8.
std::string latin1_to_utf8(std::string_view text);

// The file name of a program from the target of its /proc/PID/exe link, without the
// " (deleted)" the kernel adds once the file is gone; none when there is no name.
std::optional<std::string> executable_name_of_link(std::string_view link_target);

// What the active window says about itself, as the window system gave the bytes: each
// property absent when the window has none of the type asked for.
struct WindowProperties {
  std::optional<std::string> net_wm_name;  // _NET_WM_NAME (UTF8_STRING)
  std::optional<std::string> wm_name;      // WM_NAME (STRING, Latin-1)
  std::optional<std::string> net_wm_pid;   // _NET_WM_PID (CARDINAL: 32 bits each, in the host's order)
  std::optional<std::string> wm_class;     // WM_CLASS (STRING)
};

// The files of the process a window names, read only once it names one.
struct OwnerProcessFiles {
  std::function<std::optional<std::string>(uint32_t pid)> executable_link;  // /proc/PID/exe's target
  std::function<std::string(uint32_t pid)> command_line;                     // /proc/PID/cmdline's bytes
  std::function<bool(uint32_t pid)> holds_pseudo_terminal;
};

// The reading of a window from its properties and its owner's files. The command line is
// asked for only when the owner's program is an interpreter.
ForegroundReading reading_of_window(const WindowProperties& properties, const OwnerProcessFiles& owner);

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  virtual ForegroundReading read() = 0;
  // The active window's own handle, to tell two windows apart; none without one.
  virtual std::optional<uint64_t> active_window_id() { return std::nullopt; }
};

}  // namespace quillora::platform
