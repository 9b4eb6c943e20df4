/*
 * Builds page addresses on the application's own origin and takes them apart again.
 */
#include "framework/app_origin.h"

#include "core/text.h"

namespace quillora::framework {

std::string app_url(std::string_view path) {
  std::string url(kAppOrigin);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool is_app_origin_uri(std::string_view uri) {
  // Scheme and host compare without case, as URI parsers do.
  if (!ascii_istarts_with(uri, kAppOrigin)) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string app_uri_path(std::string_view uri) {
  if (!is_app_origin_uri(uri)) return {};
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

}  // namespace quillora::framework
