#pragma once

#include <string>
#include <string_view>

namespace quillora::framework {

// The pages' own origin: a URI scheme of the program's own, apart from the deep-link
// scheme "quillora", with one fixed host.
inline constexpr std::string_view kAppScheme = "quillora-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "quillora-app://localhost";

// The address of a page path ("/desktop/index.html") on the app origin.
std::string app_url(std::string_view path);

// Whether `uri` lies on the app origin: exactly the scheme and host, then a path,
// query, fragment or nothing. Anything else (another host, user information, a port)
// is outside.
bool is_app_origin_uri(std::string_view uri);

// The path of an app-origin URI without query and fragment, or empty when it is outside.
std::string app_uri_path(std::string_view uri);

}  // namespace quillora::framework
