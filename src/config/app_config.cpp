/*
 * Settles which account service and model server are used, and builds the content security policy
 * for the pages. Test overrides for both servers go through one loopback check, and a missing or
 * refused override falls back to the built-in value, so callers have no error to handle. The
 * account service is also a source in the connect-src directive, and the ordered directive list is
 * what the policy text is joined from.
 */
#include "config/app_config.h"

#include <charconv>
#include <iostream>

#include "framework/app_origin.h"

namespace quillora::config {

std::optional<std::string> loopback_http_origin(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  if (!address.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = address.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  // A host counts only when the text ends after it or a colon follows: localhost.example starts
  // with localhost but is refused for the dot.
  for (std::string_view candidate : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(candidate)) continue;
    host = candidate;
    std::string_view after = rest.substr(candidate.size());
    if (after.empty()) return std::string(kScheme) + std::string(host);
    if (!after.starts_with(':')) return std::nullopt;
    port = after.substr(1);
    unsigned value = 0;
    // from_chars stops at the first non-digit, so the end check refuses 80a, and the range check
    // refuses 99999. Refusing a leading zero leaves one spelling per port.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || port.size() > 5 || port[0] == '0' || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535)
      return std::nullopt;
    // Rebuilt from the checked parts: localhost:8080/ after the scheme comes back without the
    // slash.
    return std::string(kScheme) + std::string(host) + ":" + std::string(port);
  }
  return std::nullopt;
}

std::string account_service_address(bool automation, const char* test_value) {
  // With the switch off an override is ignored without a warning. The null test must stay ahead of
  // reading the first character.
  if (!automation || !test_value || !*test_value) return std::string(kApiHost);
  if (auto origin = loopback_http_origin(test_value)) return *origin;
  std::cerr << "warning: " << kTestAccountServiceVariable
            << " is not a loopback http origin; the built-in account service is used\n";
  return std::string(kApiHost);
}

std::string model_asset_origin(bool automation, const char* test_value, std::string_view built_in) {
  if (!automation || !test_value || !*test_value) return std::string(built_in);
  if (auto origin = loopback_http_origin(test_value)) return *origin;
  std::cerr << "warning: " << kTestModelAssetsVariable
            << " is not a loopback http origin; the built-in model server is used\n";
  return std::string(built_in);
}

std::vector<std::pair<std::string, std::vector<std::string>>> content_security_directives(
    std::string_view account_service) {
  const std::string origin(framework::kAppOrigin);
  std::vector<std::string> connect{"'self'", origin, std::string(kWebsite), std::string(kWebsiteWww)};
  // Without an account service there is nothing more to reach.
  if (!account_service.empty()) connect.emplace_back(account_service);
  // Fetch kinds not listed here, such as object-src, fall back to default-src. Inline styles are
  // allowed, inline scripts are not.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"style-src-attr", {"'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src", std::move(connect)},
      {"font-src", {"'self'", "data:"}},
      {"media-src", {"'self'", "blob:"}},
  };
}

std::string content_security_policy(std::string_view account_service) {
  std::string text;
  for (const auto& [name, sources] : content_security_directives(account_service)) {
    // Nothing is escaped, so a source holding a space or semicolon would split into further
    // sources or directives.
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : sources) text += " " + source;
  }
  return text;
}

}  // namespace quillora::config
