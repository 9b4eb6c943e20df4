/*
 * Builds the text of a desktop entry that starts a program at login, and works out the folder for
 * such entries. Values are checked before any text is made. The command line is then escaped in
 * two layers, first per argument and then as a whole.
 */
#include "platform/autostart.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/utf8.h"

namespace quillora::platform {

namespace {

bool has_control(std::string_view text) {
  // With a signed char, the bytes of non-ASCII UTF-8 text would be negative and pass for control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The argument $5 becomes "\$5" here and "\\$5" in the file, once escape_desktop_value has
    // doubled the backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string escape_desktop_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> autostart_desktop_entry(const AutostartEntry& entry) {
  std::vector<std::string_view> values = {entry.app_name};
  // A named local, because the list holds views and a temporary string would leave one dangling.
  const std::string exe = entry.executable.string();
  values.push_back(exe);
  for (const auto& a : entry.arguments) values.push_back(a);
  for (auto v : values)
    if (has_control(v) || !is_valid_utf8(v)) return fail("the login entry cannot hold this value");
  if (!entry.executable.is_absolute()) return fail("the login entry needs an absolute program path");
  // The name also serves as a file name, where a slash would point into another folder.
  if (entry.app_name.empty() || entry.app_name.find('/') != std::string::npos)
    return fail("the login entry needs a plain name");

  std::string exec = quote_exec_argument(exe);
  for (const auto& a : entry.arguments) exec += " " + quote_exec_argument(a);

  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment={} startup script\n"
      "Exec={}\n"
      "StartupNotify=false\n"
      "Terminal=false\n",
      escape_desktop_value(entry.app_name), escape_desktop_value(entry.app_name), escape_desktop_value(exec));
}

std::filesystem::path xdg_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value is ignored and the HOME folder used instead.
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config" / "autostart";
}

}  // namespace quillora::platform
