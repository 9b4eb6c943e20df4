#include "text/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace quillora::text {

namespace {

// A matcher over UTF-8 bytes; ICU reads them through a UText, whose native indexes are
// byte offsets.
class Utf8Matcher {
 public:
  Utf8Matcher(const icu::RegexPattern& pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    matcher_.reset(pattern.matcher(status));
    if (U_FAILURE(status)) {
      matcher_.reset();
      return;
    }
    matcher_->reset(utext_);
  }
  ~Utf8Matcher() {
    matcher_.reset();
    if (utext_) utext_close(utext_);
  }
  Utf8Matcher(const Utf8Matcher&) = delete;
  Utf8Matcher& operator=(const Utf8Matcher&) = delete;

  bool find(size_t from, Match& match) {
    if (!matcher_) return false;
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return false;
    const int32_t groups = matcher_->groupCount();
    match.groups.assign(static_cast<size_t>(groups) + 1, Span{});
    for (int32_t g = 0; g <= groups; ++g) {
      const int64_t begin = matcher_->start64(g, status);
      const int64_t end = matcher_->end64(g, status);
      if (U_FAILURE(status)) return false;
      if (begin >= 0) match.groups[static_cast<size_t>(g)] = {static_cast<size_t>(begin), static_cast<size_t>(end)};
    }
    return true;
  }

 private:
  UText* utext_ = nullptr;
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

bool find_regex(const icu::RegexPattern& pattern, std::string_view text, Match& match, size_t from) {
  if (from > text.size()) return false;
  Utf8Matcher matcher(pattern, text);
  return matcher.find(from, match);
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
