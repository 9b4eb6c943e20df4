/*
 * Finds a well-known folder by reading user-dirs.dirs from the config folder and parsing its
 * lines. The parser works on text alone and takes the home folder as an argument; the lookup
 * supplies both from the environment and the disk, then drops a result equal to the home folder.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/text.h"

namespace quillora::platform {

namespace {

// A line's blanks: spaces and tabs, and at its end the CR of a CRLF line too.
std::string_view trim(std::string_view s) { return trim_end_chars(trim_chars(s, " \t"), " \t\r"); }

// The quoted value with its backslash escapes undone; none for an unquoted or unclosed one.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    // The closing quote must be the last character: "a" gives a, while "a"b gives none.
    if (c == '"') return i + 1 == value.size() ? std::optional<std::string>(out) : std::nullopt;
    if (c == '\\') {
      // A backslash with nothing after it leaves the value unclosed.
      if (++i == value.size()) return std::nullopt;
      out.push_back(value[i]);
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

std::filesystem::path config_home(const std::filesystem::path& home) {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') return value;
  return home / ".config";
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    auto value = unquote(trim(line.substr(eq + 1)));
    // The last line for the key decides even when it is malformed, so a value found earlier is
    // cleared.
    if (!value) {
      found.reset();
      continue;
    }
    std::string_view v = *value;
    if (v == "$HOME") {
      found = home;
    } else if (v.starts_with("$HOME/")) {
      // Dropping the six characters of "$HOME/" leaves a relative path, as in "$HOME/Music" giving
      // "Music"; appending an absolute one would replace `home` altogether.
      found = home / std::string(v.substr(6));
    } else if (v.starts_with('/')) {
      found = std::filesystem::path(std::string(v));
    } else {
      found.reset();
    }
  }
  // Normalised by text only: "/data/./x/../y" becomes "/data/y" without touching the disk or
  // resolving links.
  if (found) found = found->lexically_normal();
  return found;
}

std::optional<std::filesystem::path> user_dir(UserDir which) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::ifstream in(config_home(*home) / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string_view name = which == UserDir::Download ? "DOWNLOAD" : which == UserDir::Documents ? "DOCUMENTS" : "DESKTOP";
  auto dir = parse_user_dirs(text.str(), name, *home);
  if (!dir) return std::nullopt;
  // A folder set to the home folder is not in use.
  auto trimmed = [](std::filesystem::path p) { return (p / "").lexically_normal(); };
  // Appending an empty component gives both sides a trailing slash, so "/home/u" and "/home/u/"
  // compare equal.
  if (trimmed(*dir) == trimmed(*home)) return std::nullopt;
  return dir;
}

}  // namespace quillora::platform
