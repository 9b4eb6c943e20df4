#include "config/app_config.h"

#include "framework/app_origin.h"

namespace quillora::config {

std::vector<std::pair<std::string, std::vector<std::string>>> content_security_directives() {
  const std::string origin(framework::kAppOrigin);
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"style-src-attr", {"'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src", {"'self'", origin, std::string(kWebsite), std::string(kWebsiteWww), std::string(kApiHost)}},
      {"font-src", {"'self'", "data:"}},
      {"media-src", {"'self'", "blob:"}},
  };
}

std::string content_security_policy() {
  std::string text;
  for (const auto& [name, sources] : content_security_directives()) {
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : sources) text += " " + source;
  }
  return text;
}

}  // namespace quillora::config
