#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::config {

inline constexpr std::string_view kVersion = "0.7.25";

// The maker's hosts the pages may reach.
inline constexpr std::string_view kWebsite = "https://quillora.com";
inline constexpr std::string_view kWebsiteWww = "https://www.quillora.com";
inline constexpr std::string_view kApiHost = QUILLORA_API_HOST;  // the build setting

// The content security policy of every page, directive by directive, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> content_security_directives();

// The policy text: directives joined by "; ", each name and its sources by spaces.
std::string content_security_policy();

}  // namespace quillora::config
