#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/asset_table.h"

namespace quillora::framework {

// The placeholder in a page's inline style block that each response fills with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLORA_STYLE_NONCE__";

struct PageResponse {
  int status = 200;  // 200, or 404 for a path not in the table, 500 for a corrupt entry
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Texts the HTML pages carry as placeholders (placeholder, value), filled in as they are
// served; values are escaped for HTML text and attributes.
using PageValues = std::vector<std::pair<std::string, std::string>>;

// Answers a request for `path` (query and fragment already removed) from the table,
// with the content security policy on every answer.
PageResponse serve_page(const AssetTable& table, std::string_view path, const std::string& content_security_policy,
                        const PageValues& values = {});

}  // namespace quillora::framework
