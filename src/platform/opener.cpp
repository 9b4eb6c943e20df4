/*
 * Vets URLs and paths and builds the helper's argument vector. The checks only return a verdict
 * and opener_argv takes its target as given, so a caller must run the matching check first.
 */
#include "platform/opener.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"

namespace quillora::platform {

namespace {

bool has_control_or_space(std::string_view text) {
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and count as control
  // characters.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}
}  // namespace

Status validate_url_for_opening(std::string_view url) {
  bool scheme_ok = false;
  // The size test refuses a bare scheme: "tel:" has 4 characters and needs a fifth.
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (ascii_istarts_with(url, scheme) && url.size() > scheme.size()) scheme_ok = true;
  if (!scheme_ok || has_control_or_space(url)) return fail(fmt::format("Not allowed to open url {}", url));
  return ok();
}

Status validate_path_for_opening(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (!path.is_absolute() || has_control(text)) return fail(fmt::format("Not allowed to open path {}", text));
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // A missing item can show in the status alone, with ec clear; ENOENT then supplies the number
    // and text.
    const int code = ec ? ec.value() : ENOENT;
    return fail(fmt::format("{} (os error {})", std::strerror(code), code));
  }
  return ok();
}

std::vector<std::string> opener_argv(const std::filesystem::path& launcher, std::string_view target) {
  if (launcher.filename() == "gio") return {launcher.string(), "open", "--", std::string(target)};
  return {launcher.string(), std::string(target)};
}

}  // namespace quillora::platform
