#include "platform/foreground_window.h"

#include <algorithm>
#include <array>

namespace quillora::platform {

namespace {

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Interpreters whose first operand is the script they run, by the start of their file
// name ("python3.11", "perl5.36").
constexpr std::array<std::string_view, 8> kInterpreters{"python", "perl", "ruby", "node", "gjs", "lua", "tclsh",
                                                        "wish"};
constexpr std::array<std::string_view, 5> kShells{"sh", "bash", "dash", "zsh", "ksh"};

bool is_interpreter(std::string_view name) {
  if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) return true;
  return std::any_of(kInterpreters.begin(), kInterpreters.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Options of these interpreters that take the next argument as their value.
bool takes_value(std::string_view option) {
  static constexpr std::array<std::string_view, 3> kWithValue{"-W", "-X", "-o"};
  return std::find(kWithValue.begin(), kWithValue.end(), option) != kWithValue.end();
}

}  // namespace

std::optional<std::string> script_of_interpreter(std::string_view executable, const std::vector<std::string>& argv) {
  if (!is_interpreter(file_name(executable))) return std::nullopt;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      if (i + 1 < argv.size() && !argv[i + 1].empty()) return std::string(file_name(argv[i + 1]));
      return std::nullopt;
    }
    // A program given inline has no script of its own.
    if (arg == "-c" || arg == "-e" || arg == "-E" || arg == "-") return std::nullopt;
    if (arg == "-m") return i + 1 < argv.size() ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    if (arg.starts_with("-")) {
      if (takes_value(arg)) ++i;
      continue;
    }
    std::string_view name = file_name(arg);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace quillora::platform
