/*
 * Builds a desktop entry that launches the program with a URL, and edits the text of mimeapps.list
 * so that this entry becomes the scheme's default. Both steps work on strings alone; the
 * registration function joins them, reading the current list and writing the two files under the
 * base folders its caller passes in.
 */
#include "platform/url_scheme.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "platform/autostart.h"

namespace quillora::platform {

namespace {

// The variable counts only when it holds an absolute path; an unset, empty or relative value falls
// back to a folder under HOME, or under "/" when HOME is unset.
std::filesystem::path xdg_home(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / fallback;
}

// Refuses control characters, since a newline in a name would end its line and let the rest be
// read as another key of the entry.
bool plain_text(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return is_valid_utf8(text);
}

}  // namespace

std::filesystem::path xdg_data_home() { return xdg_home("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }

Result<std::string> url_scheme_desktop_entry(const UrlSchemeEntry& entry) {
  const std::string exe = entry.executable.string();
  if (!entry.executable.is_absolute()) return fail("the URL handler needs an absolute program path");
  for (std::string_view value : {std::string_view(exe), std::string_view(entry.name), std::string_view(entry.scheme)})
    if (!plain_text(value)) return fail("the URL handler entry cannot hold this value");
  // Quoting for Exec comes first and value escaping second, because a reader undoes them in the
  // reverse order.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={} %u\n"
      "MimeType=x-scheme-handler/{};\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      escape_desktop_value(entry.name), escape_desktop_value(quote_exec_argument(exe)), entry.scheme);
}

std::string with_default_scheme_handler(std::string_view existing, std::string_view scheme,
                                        std::string_view desktop_file) {
  const std::string key = "x-scheme-handler/" + std::string(scheme);
  const std::string line = key + "=" + std::string(desktop_file);
  std::istringstream in{std::string(existing)};
  std::string out, current;
  bool in_defaults = false, written = false, saw_defaults = false;
  while (std::getline(in, current)) {
    bool header = !current.empty() && current.front() == '[';
    if (header) {
      // The section ends here without the key, so the line goes in before the next header.
      if (in_defaults && !written) {
        out += line + "\n";
        written = true;
      }
      in_defaults = current == "[Default Applications]";
      saw_defaults |= in_defaults;
    } else if (in_defaults) {
      auto eq = current.find('=');
      if (eq != std::string::npos && current.substr(0, eq) == key) {
        // The first match is replaced in place and later duplicates are dropped, leaving one
        // default for the scheme.
        if (!written) out += line + "\n";
        written = true;
        continue;
      }
    }
    out += current + "\n";
  }
  if (in_defaults && !written) {
    out += line + "\n";
    written = true;
  }
  if (!saw_defaults) {
    if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
    out += "[Default Applications]\n" + line + "\n";
  }
  return out;
}

Status register_url_scheme_handler(const UrlSchemeEntry& entry, const std::filesystem::path& data_home,
                                   const std::filesystem::path& config_home) {
  auto text = url_scheme_desktop_entry(entry);
  if (!text) return tl::unexpected(text.error());
  const std::string desktop_file = entry.identifier + ".desktop";
  // The entry is written before the list, so the list never names a desktop file that failed to be
  // written.
  if (Status written = write_file_atomic(data_home / "applications" / desktop_file, *text); !written) return written;

  const auto list = config_home / "mimeapps.list";
  std::string existing;
  std::error_code ec;
  if (std::filesystem::exists(list, ec)) {
    std::ifstream in(list, std::ios::binary);
    // Stopping here keeps a list that cannot be opened from being replaced by one holding only the
    // new default.
    if (!in) return fail("cannot read " + list.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    existing = buffer.str();
  }
  // The list is the user's: rewritten with the mode they gave it.
  return write_file_atomic(list, with_default_scheme_handler(existing, entry.scheme, desktop_file),
                           mode_or(list, std::filesystem::perms(0644)));
}

}  // namespace quillora::platform
