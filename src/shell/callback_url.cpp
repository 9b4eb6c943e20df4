/*
 * Reads sign-in links and the argument list of a second launch. parse_auth_callback checks the
 * scheme and host, cuts out the query and decodes its pairs, with CallbackPath choosing which of
 * several equal keys wins. classify_second_launch tries a link first, then the flags in a fixed
 * order.
 */
#include "shell/callback_url.h"

#include <algorithm>

#include "core/text.h"

namespace quillora::shell {

namespace {

// Returns -1 for a character that is not a hex digit, which form_decode tests before it combines
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte for '/'. Both digits must be present, so "%4" at
      // the end of the text is copied unchanged.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<AuthCallback> parse_auth_callback(std::string_view url, CallbackPath path) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || !ascii_iequal(url.substr(0, scheme_end), "quillora")) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  size_t host_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, host_end);
  if (!ascii_iequal(host, "auth-callback")) return std::nullopt;
  auto query_start = rest.find('?');
  if (query_start == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(query_start + 1);
  // The fragment is cut off before the pairs are split, so it cannot end up in the last value.
  query = query.substr(0, query.find('#'));
  std::optional<std::string> token, state;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Decoding follows the split at '&' and '=', so an escaped "%26" inside a value does not start
    // a new pair.
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    std::optional<std::string>* slot = key == "token" ? &token : key == "state" ? &state : nullptr;
    if (!slot) continue;
    if (path == CallbackPath::DeepLink) {
      // The first pair fills the slot even when empty: "token=&token=x" ends as a missing token
      // here, while the other path would take x.
      if (!*slot) *slot = value;
    } else if (!value.empty()) {
      *slot = value;
    }
  }
  if (!token || !state || token->empty() || state->empty()) return std::nullopt;
  return AuthCallback{*token, *state};
}

SecondLaunch classify_second_launch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // The prefix is compared with exact case, unlike in the parser. A matching argument decides
    // the result even if its link does not parse, and the flags are then not looked at.
    if (arg.size() >= 11 && arg.rfind("quillora://", 0) == 0)
      return {SecondLaunchAction::SignInLink, parse_auth_callback(arg, CallbackPath::SecondInstance)};
  }
  auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--toggle-transcription")) return {SecondLaunchAction::ToggleTranscription, std::nullopt};
  if (has("--toggle-post-process")) return {SecondLaunchAction::TogglePostProcess, std::nullopt};
  if (has("--cancel")) return {SecondLaunchAction::Cancel, std::nullopt};
  return {};
}

}  // namespace quillora::shell
