#include "insertion/smart_paste.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/utf8.h"
#include "text/protected_tokens.h"

namespace quillora::insertion {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::smart_paste";


bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
bool is_letter(UChar32 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
}
bool is_upper(UChar32 c) { return (c >= 'A' && c <= 'Z') || u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
bool is_opening(UChar32 c) {
  switch (c) {
    case '"': case '\'': case '(': case '-': case '/': case '[': case '{': case 0xAB: case 0x201C: return true;
    default: return false;
  }
}

std::string mapped(UChar32 c, bool upper) {
  icu::UnicodeString s(c);
  if (upper)
    s.toUpper(icu::Locale::getRoot());
  else
    s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string strip_code_trailing_period(const std::string& text) {
  if (text.empty()) return text;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end == 0 || text[end - 1] != '.') return text;
  if (end >= 2 && text[end - 2] == '.') return text;
  std::string_view kept(text.data(), end - 1);
  // Trailing white space before the full stop goes too.
  auto cps = utf8_code_points(kept);
  size_t cut = kept.size();
  while (!cps.empty() && is_space(cps.back().cp)) {
    cut = cps.back().begin;
    cps.pop_back();
  }
  std::string out(kept.substr(0, cut));
  if (text.back() == ' ') out += ' ';
  if (out != text) log::debug(kTarget, "[SmartPaste] code: stripped trailing period");
  return out;
}

std::pair<std::string, std::vector<std::string>> apply_cursor_context(const std::string& text,
                                                                      const std::string& before) {
  std::vector<std::string> rules;
  if (text.empty()) return {text, rules};
  const auto tcps = utf8_code_points(text);
  const auto bcps = utf8_code_points(before);
  std::string prefix;
  if (!bcps.empty() && !is_space(bcps.back().cp) && !is_space(tcps.front().cp) && !is_opening(bcps.back().cp)) {
    prefix = " ";
    rules.emplace_back("leading-space");
  }
  std::optional<UChar32> last;
  for (auto it = bcps.rbegin(); it != bcps.rend(); ++it)
    if (!is_space(it->cp)) {
      last = it->cp;
      break;
    }
  std::string body = text;
  // The first letter, unless the word it starts lies in a URL, an address, a path or a
  // code identifier, whose letters keep their case ("OpenAI", "iPhone", "userId"), or a
  // number comes first: "3 apples" starts its sentence with the number.
  auto first_letter = [&]() -> std::optional<size_t> {
    for (size_t i = 0; i < tcps.size(); ++i) {
      if (u_isdigit(tcps[i].cp)) return std::nullopt;
      if (!is_letter(tcps[i].cp)) continue;
      size_t begin = i, end = i;
      while (begin > 0 && !is_space(tcps[begin - 1].cp)) --begin;
      while (end < tcps.size() && !is_space(tcps[end].cp)) ++end;
      const size_t to = end < tcps.size() ? tcps[end].begin : text.size();
      if (text::is_protected_token(std::string_view(text).substr(tcps[begin].begin, to - tcps[begin].begin)))
        return std::nullopt;
      return i;
    }
    return std::nullopt;
  };
  if (!last || *last == '.' || *last == '!' || *last == '?') {
    if (auto i = first_letter())
      body = text.substr(0, tcps[*i].begin) + mapped(tcps[*i].cp, true) + text.substr(tcps[*i].end);
    rules.emplace_back("capitalize");
  } else if (*last == ',' || *last == ';' || *last == ':') {
    if (auto i = first_letter()) {
      const UChar32 c = tcps[*i].cp;
      if (c == 'I') {
        if (*i + 1 < tcps.size() && is_letter(tcps[*i + 1].cp))
          body = text.substr(0, tcps[*i].begin) + "i" + text.substr(tcps[*i].end);
      } else if (is_upper(c)) {
        body = text.substr(0, tcps[*i].begin) + mapped(c, false) + text.substr(tcps[*i].end);
      }
    }
    rules.emplace_back("lowercase");
  }
  std::string out = prefix + body;
  if (!rules.empty()) log::debug(kTarget, "[SmartPaste] {}: {} → {}", fmt::join(rules, ", "), text, out);
  return {out, rules};
}

std::string apply_smart_paste(std::string text, context::AppContextCategory category, platform::CaretTextReader* caret) {
  if (category == context::AppContextCategory::code) return strip_code_trailing_period(text);
  std::optional<std::string> before = caret ? caret->read_text_before_caret() : std::nullopt;
  if (!before) return text;
  log::debug("quillora_app_lib::platform::cursor_context", "[SmartPaste] UIAutomation: {:?}", *before);
  return apply_cursor_context(text, *before).first;
}

}  // namespace quillora::insertion
