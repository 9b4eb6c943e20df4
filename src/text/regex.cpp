#include "text/regex.h"

#include <unicode/regex.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace quillora::text {

namespace {

// A matcher over the text converted to UTF-16 (ICU's fastest path), with the byte offset
// of every UTF-16 unit so that spans come back as byte offsets into the UTF-8 text. An
// ill-formed byte sequence reads as one U+FFFD and maps back to its own bytes.
class Utf8Matcher {
 public:
  Utf8Matcher(const icu::RegexPattern& pattern, std::string_view text) {
    units_.getBuffer(static_cast<int32_t>(text.size()) + 1);  // reserve
    units_.releaseBuffer(0);
    offsets_.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      const auto at = static_cast<size_t>(i);
      UChar32 c;
      U8_NEXT_OR_FFFD(bytes, i, length, c);
      units_.append(c);
      offsets_.resize(static_cast<size_t>(units_.length()), at);
    }
    offsets_.push_back(text.size());
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(pattern.matcher(units_, status));
    if (U_FAILURE(status)) {
      matcher_.reset();
      return;
    }
    // A search window changes where matches may lie, never how the text around them reads:
    // "^" and "$" match only at the ends of the text, and \b sees past the window.
    matcher_->useAnchoringBounds(false);
    matcher_->useTransparentBounds(true);
  }

  // A match that begins at byte 0, or none.
  bool match_at_start(Match& match) {
    if (!matcher_) return false;
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_->lookingAt(status) || U_FAILURE(status)) return false;
    return read_groups(match);
  }

  // The unit index at byte offset `from` (the first unit starting at or after it).
  int32_t unit_at(size_t from) const {
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), from);
    return static_cast<int32_t>(it - offsets_.begin());
  }

  bool find(size_t from, Match& match, size_t limit = std::string_view::npos) {
    if (!matcher_) return false;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t window_end = limit >= offsets_.back() ? units_.length() : unit_at(limit);
    const int32_t start = unit_at(from);
    if (start > window_end) return false;
    matcher_->region(start, window_end, status);
    if (U_FAILURE(status) || !matcher_->find()) return false;
    return read_groups(match);
  }

 private:
  bool read_groups(Match& match) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groups = matcher_->groupCount();
    match.groups.assign(static_cast<size_t>(groups) + 1, Span{});
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t begin = matcher_->start(g, status);
      const int32_t end = matcher_->end(g, status);
      if (U_FAILURE(status)) return false;
      if (begin >= 0)
        match.groups[static_cast<size_t>(g)] = {offsets_[static_cast<size_t>(begin)], offsets_[static_cast<size_t>(end)]};
    }
    return true;
  }

  icu::UnicodeString units_;
  std::vector<size_t> offsets_;  // byte offset of each unit, then the text's length
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

SharedPattern compile_regex(std::string_view pattern, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parse_error, status));
  if (U_FAILURE(status) || !compiled) {
    if (error) {
      *error = u_errorName(status);
      if (parse_error.offset >= 0) *error += " at offset " + std::to_string(parse_error.offset);
    }
    return nullptr;
  }
  return SharedPattern(std::move(compiled));
}

bool match_regex_at_start(const icu::RegexPattern& pattern, std::string_view text, Match& match) {
  Utf8Matcher matcher(pattern, text);
  return matcher.match_at_start(match);
}

bool find_regex(const icu::RegexPattern& pattern, std::string_view text, Match& match, size_t from, size_t limit) {
  if (from > text.size()) return false;
  Utf8Matcher matcher(pattern, text);
  return matcher.find(from, match, limit);
}

std::vector<Match> find_all_regex(const icu::RegexPattern& pattern, std::string_view text) {
  std::vector<Match> out;
  Utf8Matcher matcher(pattern, text);
  size_t from = 0;
  Match match;
  while (from <= text.size() && matcher.find(from, match)) {
    const Span whole = match.groups[0];
    out.push_back(match);
    from = whole.end;
    if (whole.end == whole.begin) {  // an empty match: step over one character
      if (from >= text.size()) break;
      ++from;
      while (from < text.size() && (static_cast<uint8_t>(text[from]) & 0xC0) == 0x80) ++from;
    }
  }
  return out;
}

}  // namespace quillora::text
