/*
 * Builds the answer to a page request from the compressed asset table. serve_page sets the common
 * headers, finds and unpacks the asset, and for HTML alone fills in the nonce and the caller's
 * values. A missing path or an entry that cannot be unpacked becomes a plain-text error answer.
 */
#include "framework/page_server.h"

#include <fmt/format.h>

#include <random>

namespace quillora::framework {

namespace {

// Four draws, each padded to eight hex digits, always give 32 characters; a draw of 42 becomes
// "0000002a".
std::string fresh_nonce() {
  std::random_device device;
  std::string nonce;
  for (int i = 0; i < 4; ++i) nonce += fmt::format("{:08x}", device());
  return nonce;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every step and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// "fr-CA" is cut to "fr", while "fra", "fr_CA" and an empty setting give "en". The result views a
// literal, so it does not depend on the lifetime of `setting`.
std::string_view page_language(std::string_view setting) {
  // As the pages resolve a language: the code in lower case, or the part before its first "-".
  const std::string_view base = setting.substr(0, setting.find('-'));
  const bool french = base.size() == 2 && (base[0] == 'f' || base[0] == 'F') && (base[1] == 'r' || base[1] == 'R');
  return french ? "fr" : "en";
}

PageResponse serve_page(const AssetTable& table, std::string_view path, const std::string& content_security_policy,
                        const PageValues& values) {
  PageResponse response;
  // Set before the lookup so that the error answers carry them too.
  response.headers = {{"Content-Security-Policy", content_security_policy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}};
  const AssetEntry* entry = table.find(path);
  if (!entry) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
    return response;
  }
  auto bytes = decompress_brotli(entry->data, entry->size);
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "unreadable page asset";
    return response;
  }
  response.content_type = std::string(content_type_for(path));
  response.body = std::move(*bytes);
  if (response.content_type.starts_with("text/html")) {
    // The nonce is drawn once, so every placeholder in the page gets the same one. It goes in
    // before the values, so placeholder text inside a value is not filled.
    replace_all(response.body, kStyleNoncePlaceholder, fresh_nonce());
    for (const auto& [placeholder, value] : values) replace_all(response.body, placeholder, html_escaped(value));
  }
  return response;
}

}  // namespace quillora::framework
