#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// ICU regular expressions over UTF-8 text. Patterns are compiled once and shared; every
// search makes its own matcher over the UTF-8 bytes, so match positions are byte offsets
// into the text and bytes that are not UTF-8 pass through untouched.
namespace quillora::text {

using SharedPattern = std::shared_ptr<const icu::RegexPattern>;

// The compiled pattern, or null with the engine's error text in `error`.
SharedPattern compile_regex(std::string_view pattern, std::string* error = nullptr);

// Byte range of a match or a group; a group that did not take part is {npos, npos}.
struct Span {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
  bool matched() const { return begin != std::string_view::npos; }
  std::string_view of(std::string_view text) const { return matched() ? text.substr(begin, end - begin) : ""; }
};

// A match: groups[0] is the whole match, then each capture group.
struct Match {
  std::vector<Span> groups;
};

// The first match that lies within bytes [from, limit), or none. The window only bounds
// where a match may lie: "^" and "$" still mean the ends of the text.
bool find_regex(const icu::RegexPattern& pattern, std::string_view text, Match& match, size_t from = 0,
                size_t limit = std::string_view::npos);

// A match that begins at the start of the text (ICU's lookingAt), or none.
bool match_regex_at_start(const icu::RegexPattern& pattern, std::string_view text, Match& match);

// Every non-overlapping match, left to right (an empty match moves the search on by one
// character).
std::vector<Match> find_all_regex(const icu::RegexPattern& pattern, std::string_view text);

// `text` with every non-overlapping match replaced by `replace(match)`.
template <typename F>
std::string replace_all_regex(const icu::RegexPattern& pattern, std::string_view text, F&& replace) {
  std::string out;
  size_t copied = 0;
  for (const Match& m : find_all_regex(pattern, text)) {
    out.append(text.substr(copied, m.groups[0].begin - copied));
    out += replace(m);
    copied = m.groups[0].end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quillora::text
