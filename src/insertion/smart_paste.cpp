/*
 * Fits a dictated text to what stands before the caret, by a leading space and the case of its
 * first letter. For code, apply_smart_paste only drops a closing full stop and spaces the text
 * from the paste before it. For other categories it reads the text before the caret or, failing
 * that, uses the last paste while remembered_before_caret finds no sign that the caret has moved.
 * With neither, the text goes through unchanged.
 */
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
// Below 0xAA only the ASCII letters are alphabetic, so the property lookup is left to the code
// points from there on.
bool is_letter(UChar32 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
}
bool is_upper(UChar32 c) { return (c >= 'A' && c <= 'Z') || u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
// After one of these the next word follows without a space: "(" and "see" give "(see".
bool is_opening(UChar32 c) {
  switch (c) {
    case '"': case '\'': case '(': case '-': case '/': case '[': case '{': case 0xAB: case 0x201C: return true;
    default: return false;
  }
}

// Returns a string because a case mapping can grow: "ß" becomes "SS". The root locale keeps the
// result independent of the user's language.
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

bool needs_leading_space(const std::vector<Utf8CodePoint>& text, const std::vector<Utf8CodePoint>& before) {
  return !text.empty() && !before.empty() && !is_space(before.back().cp) && !is_space(text.front().cp) &&
         !is_opening(before.back().cp);
}

}  // namespace

// Turns "foo(). " into "foo() " and leaves "wait..." alone. Spaces after the full stop are looked
// past, and however many there were, one is put back.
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

// After "Hi," the text "This works" becomes " this works", with the rules leading-space and
// lowercase, provided its first word is not a protected token. An empty `before` means the start
// of a text, so the first letter is capitalized and no space is added.
std::pair<std::string, std::vector<std::string>> apply_cursor_context(const std::string& text,
                                                                      const std::string& before) {
  std::vector<std::string> rules;
  if (text.empty()) return {text, rules};
  const auto tcps = utf8_code_points(text);
  const auto bcps = utf8_code_points(before);
  std::string prefix;
  if (needs_leading_space(tcps, bcps)) {
    prefix = " ";
    rules.emplace_back("leading-space");
  }
  std::optional<UChar32> last;
  // White space is skipped, so a line break after "Done." still counts as the end of a sentence.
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
      // The word runs between white space, and its end is a byte offset. At the end of the text
      // there is no next code point to take it from.
      const size_t to = end < tcps.size() ? tcps[end].begin : text.size();
      if (text::is_protected_token(std::string_view(text).substr(tcps[begin].begin, to - tcps[begin].begin)))
        return std::nullopt;
      return i;
    }
    return std::nullopt;
  };
  // After other characters, such as a letter, the case stays as dictated.
  if (!last || *last == '.' || *last == '!' || *last == '?') {
    if (auto i = first_letter())
      body = text.substr(0, tcps[*i].begin) + mapped(tcps[*i].cp, true) + text.substr(tcps[*i].end);
    // Names the branch taken, even when no letter was changed.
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

// Returns the last pasted text as the text before the caret, but only for the same window and
// process, within kLastInsertionKept and with no user press since. An unknown number of presses
// counts as a refusal.
std::optional<std::string> remembered_before_caret(const std::optional<LastInsertion>& last,
                                                   std::optional<uint64_t> window,
                                                   std::chrono::steady_clock::time_point now,
                                                   platform::CaretTextReader* caret,
                                                   std::optional<uint32_t> process) {
  if (!last || !window || *window != last->window || !caret) return std::nullopt;
  if (last->process != process) return std::nullopt;
  if (now < last->at || now - last->at > kLastInsertionKept) return std::nullopt;
  const std::optional<int> presses = caret->user_presses_since(last->at);
  if (!presses || *presses != 0) return std::nullopt;
  return last->text;
}

std::string apply_smart_paste(std::string text, context::AppContextCategory category, platform::CaretTextReader* caret,
                              const PasteWindow* target) {
  if (category == context::AppContextCategory::code) {
    // Code keeps its case, and the text before the caret is not asked for; a dictation
    // right after the one before it in the same window is still spaced from it.
    std::string out = strip_code_trailing_period(text);
    if (!target) return out;
    const std::optional<std::string> last = remembered_before_caret(target->last, target->window, target->now, caret, target->process);
    // Checked on the stripped text, so one that was only a full stop gets no space.
    if (last && needs_leading_space(utf8_code_points(out), utf8_code_points(*last))) {
      log::info(kTarget, "[SmartPaste] code: spaced from the last paste into the same window");
      out.insert(0, " ");
    }
    return out;
  }
  // An empty string is an answer, namely that nothing stands before the caret, and leads to a
  // capital. No value means that the text is unknown.
  std::optional<std::string> before = caret ? caret->read_text_before_caret() : std::nullopt;
  if (before) {
    log::debug("quillora_app_lib::platform::cursor_context", "[SmartPaste] UIAutomation: {:?}", *before);
  } else if (target) {
    before = remembered_before_caret(target->last, target->window, target->now, caret, target->process);
    if (before)
      log::info("quillora_app_lib::platform::cursor_context",
                "[SmartPaste] the caret text cannot be read; the window's caret is still after the last paste into it");
  }
  if (!before) return text;
  return apply_cursor_context(text, *before).first;
}

}  // namespace quillora::insertion
