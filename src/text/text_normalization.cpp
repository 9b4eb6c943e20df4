#include "text/text_normalization.h"

#include "text/unicode_text.h"

namespace quillora::text {

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') {
      in_run = true;
      continue;
    }
    if (in_run && !out.empty()) out += ' ';
    in_run = false;
    out += ch;
  }
  // A run at the very end leaves one space, and that single trailing space is dropped.
  return out;
}

namespace {
bool is_edge_mark(UChar32 c) {
  switch (c) {
    case '!': case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
    case '[': case ']': case '`': case '{': case '}': case 0x2026:
      return true;
    default:
      return is_white_space(c);
  }
}
}  // namespace

std::string normalize_snippet_text(std::string_view text) {
  std::string dashless;
  dashless.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const UChar32 c = next_char(text, pos);
    if (c == '-' || c == 0x2013 || c == 0x2014)
      dashless += ' ';
    else
      dashless.append(text.substr(at, pos - at));
  }
  std::string joined;
  for (std::string_view word : split_white_space(dashless)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  std::string_view core = joined;
  size_t begin = 0;
  while (begin < core.size()) {
    size_t next = begin;
    if (!is_edge_mark(next_char(core, next))) break;
    begin = next;
  }
  size_t end = core.size();
  while (end > begin) {
    size_t prev = end;
    if (!is_edge_mark(prev_char(core, prev))) break;
    end = prev;
  }
  return to_lower(core.substr(begin, end - begin));
}

}  // namespace quillora::text
