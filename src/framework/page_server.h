#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/asset_table.h"

namespace quillora::framework {

// The placeholder in a page's inline style block that each response fills with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLORA_STYLE_NONCE__";

// The placeholder a page's `lang` attribute holds, filled with the pages' language as the page
// is served, so the page speaks it from its first paint.
inline constexpr std::string_view kPageLanguagePlaceholder = "__QUILLORA_PAGE_LANGUAGE__";

// The language a page is served in for an interface language setting, as the pages resolve
// it: "fr" for a French code ("fr", "fr-CA", "FR"), "en" for any other. Nothing else ever
// reaches a page.
std::string_view page_language(std::string_view setting);

// Where the window host reads the pages' interface language setting each time it serves a
// page (managed state of the application): a language changed during the run reaches the
// next page load, and the next start's first page.
struct PageLanguageSource {
  std::function<std::string()> current;
};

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
