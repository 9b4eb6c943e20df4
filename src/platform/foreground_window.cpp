/*
 * Turns the raw bytes of a window's properties and its owner's process files into a
 * ForegroundReading. reading_of_window joins the parts: it picks a title, takes the process id
 * from the window, asks the owner callbacks about that id and splits the class bytes. The parsing
 * helpers keep no changing state, so they can run on several threads at once.
 */
#include "platform/foreground_window.h"
#include "platform/pseudo_terminal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillora::platform {

namespace {

// The result is a view into the argument. "/usr/bin/perl" gives "perl", and a path ending in a
// slash gives an empty name.
std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Interpreters whose first operand is the script they run, by the start of their file
// name ("python3.11", "perl5.36").
constexpr std::array<std::string_view, 8> kInterpreters{"python", "perl", "ruby", "node", "gjs", "lua", "tclsh",
                                                        "wish"};
// Shell names are compared whole, since "sh" as a prefix would also match "shutdown".
constexpr std::array<std::string_view, 5> kShells{"sh", "bash", "dash", "zsh", "ksh"};

}  // namespace

bool is_interpreter(std::string_view executable) {
  const std::string_view name = file_name(executable);
  if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) return true;
  return std::any_of(kInterpreters.begin(), kInterpreters.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

namespace {

// Options of these interpreters that take the next argument as their value.
bool takes_value(std::string_view option) {
  static constexpr std::array<std::string_view, 3> kWithValue{"-W", "-X", "-o"};
  return std::find(kWithValue.begin(), kWithValue.end(), option) != kWithValue.end();
}

}  // namespace

// For {"python3", "-W", "ignore", "/opt/tool.py", "x"} the loop skips "-W" with its value and
// returns "tool.py"; what follows the script is never looked at.
std::optional<std::string> script_of_interpreter(std::string_view executable, const std::vector<std::string>& argv) {
  if (!is_interpreter(executable)) return std::nullopt;
  auto named = [](std::string_view path) -> std::optional<std::string> {
    const std::string_view name = file_name(path);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  };
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1 < argv.size() ? named(argv[i + 1]) : std::nullopt;
    // A program given inline has no script of its own.
    if (arg == "-c" || arg == "-e" || arg == "-E" || arg == "-") return std::nullopt;
    // A module run as the program.
    if (arg == "-m") return i + 1 < argv.size() ? named(argv[i + 1]) : std::nullopt;
    if (arg.starts_with("-")) {
      // The value is skipped as well, or it would be taken for the script. "-Wignore" holds its
      // value itself, does not match, and so skips one argument.
      if (takes_value(arg)) ++i;
      continue;
    }
    return named(arg);
  }
  return std::nullopt;
}

// "a\0b\0" gives two arguments, as nothing is left after the last NUL. An empty argument between
// two NULs is kept, and text without a closing NUL still counts as the last argument.
std::vector<std::string> split_command_line(std::string_view bytes) {
  std::vector<std::string> argv;
  while (!bytes.empty() && argv.size() < kMaxArguments) {
    const size_t end = bytes.find('\0');
    argv.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return argv;
}

// "xterm\0XTerm\0" gives the instance "xterm" and the class "XTerm"; anything after the second NUL
// is ignored.
WindowClassNames split_window_class(std::string_view bytes) {
  WindowClassNames names;
  const size_t end = bytes.find('\0');
  if (std::string_view first = bytes.substr(0, end); !first.empty()) names.instance = std::string(first);
  if (end == std::string_view::npos) return names;
  std::string_view rest = bytes.substr(end + 1);
  rest = rest.substr(0, rest.find('\0'));
  if (!rest.empty()) names.window_class = std::string(rest);
  return names;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up do not turn negative in the comparison and the shift.
  // 0xE9 becomes 0xC3 0xA9.
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> executable_name_of_link(std::string_view link_target) {
  std::string name(file_name(link_target));
  constexpr std::string_view kDeleted = " (deleted)";
  // The strict size test keeps a file whose whole name is " (deleted)" from ending up with no
  // name.
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  if (name.empty()) return std::nullopt;
  return name;
}

ForegroundReading reading_of_window(const WindowProperties& properties, const OwnerProcessFiles& owner) {
  ForegroundReading reading;
  reading.has_window = true;
  // The UTF-8 title wins; an empty one counts as absent and falls back to the Latin-1 title.
  if (properties.net_wm_name && !properties.net_wm_name->empty())
    reading.title = *properties.net_wm_name;
  else if (properties.wm_name && !properties.wm_name->empty())
    reading.title = latin1_to_utf8(*properties.wm_name);
  uint32_t pid = 0;
  // Fewer than four bytes leave the id at 0, which means no owner, so no callback runs. The copy
  // avoids reading a number from bytes that may not be aligned for it.
  if (properties.net_wm_pid && properties.net_wm_pid->size() >= sizeof pid)
    std::memcpy(&pid, properties.net_wm_pid->data(), sizeof pid);
  if (pid > 0) {
    reading.process_id = pid;
    if (owner.executable_link)
      if (auto link = owner.executable_link(pid)) reading.executable_name = executable_name_of_link(*link);
    // Only an interpreter's arguments are read: every paste and context detection asks.
    if (reading.executable_name && is_interpreter(*reading.executable_name) && owner.command_line)
      reading.script_name =
          script_of_interpreter(*reading.executable_name, split_command_line(owner.command_line(pid)));
    // Calling an empty std::function throws, so each callback is tested before use.
    reading.pseudo_terminal = owner.holds_pseudo_terminal && owner.holds_pseudo_terminal(pid);
  }
  if (properties.wm_class) {
    const WindowClassNames names = split_window_class(*properties.wm_class);
    if (names.instance) reading.window_instance = latin1_to_utf8(*names.instance);
    if (names.window_class) reading.window_class = latin1_to_utf8(*names.window_class);
  }
  return reading;
}

// Accepts both "/dev/ptmx" and "/dev/pts/ptmx".
bool is_pseudo_terminal_master(std::string_view link_target) {
  return link_target.starts_with("/dev/") && file_name(link_target) == "ptmx";
}

}  // namespace quillora::platform
