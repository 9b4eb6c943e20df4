/*
 * Turns a filter text into level directives and an optional ICU regular expression, then judges
 * records against them. LogFilter::parse builds a new filter and returns it only when the whole
 * text was understood. Judging takes two calls: allows decides by level and target, allows_message
 * by the text, and neither consults the other. console_filter_from_env wraps parse so that a bad
 * value still yields a working filter.
 */
#include "core/log_filter.h"

#include "core/text.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillora::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "TRACE";
}

// Defined here so that the header needs no ICU types. Copies of a filter share one compiled
// pattern through the shared_ptr.
struct LogFilter::Pattern {
  std::unique_ptr<icu::RegexPattern> regex;
};

namespace {
std::optional<uint8_t> parse_level(std::string_view text) {
  // The position of a name is its level number, so the order must follow Level, with "off" at 0:
  // "warn" gives 2.
  static constexpr std::array<std::string_view, 6> names{"off", "error", "warn", "info", "debug", "trace"};
  const std::string lower = ascii_lower(text);
  for (size_t i = 0; i < names.size(); ++i)
    if (lower == names[i]) return static_cast<uint8_t>(i);
  return std::nullopt;
}
}  // namespace

LogFilter::LogFilter() : directives_{{"", static_cast<uint8_t>(Level::info)}} {}

Result<LogFilter> LogFilter::parse(std::string_view spec) {
  LogFilter filter;
  // The constructor put in info for every target. Left there, "quillora_app_lib=debug" would also
  // let through info records of all other targets.
  filter.directives_.clear();

  std::string_view list = spec;
  std::optional<std::string_view> regex_text;
  // The pattern is split off before the commas are looked at, so it may itself hold ',' or '='.
  if (auto slash = spec.find('/'); slash != std::string_view::npos) {
    list = spec.substr(0, slash);
    regex_text = spec.substr(slash + 1);
    if (regex_text->find('/') != std::string_view::npos)
      return fail("invalid log filter: more than one '/'");
  }

  size_t start = 0;
  // start may equal the size: after "debug," one empty part remains and is skipped. The last part
  // moves start past the size, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view part =
        trim_ascii_whitespace(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (part.empty()) continue;

    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // "debug" becomes an empty target with level 4; a word that names no level becomes a target
      // prefix with level 5.
      if (auto level = parse_level(part))
        filter.directives_.push_back({"", *level});
      else
        filter.directives_.push_back({std::string(part), static_cast<uint8_t>(Level::trace)});
      continue;
    }
    if (part.find('=', eq + 1) != std::string_view::npos)
      return fail(fmt::format("invalid directive '{}': more than one '='", part));
    std::string_view target = trim_ascii_whitespace(part.substr(0, eq));
    std::string_view level_text = trim_ascii_whitespace(part.substr(eq + 1));
    if (target.empty()) return fail(fmt::format("invalid directive '{}': no target before '='", part));
    auto level = parse_level(level_text);
    if (!level) return fail(fmt::format("invalid directive '{}': unknown level '{}'", part, level_text));
    filter.directives_.push_back({std::string(target), *level});
  }
  // A list without directives, as in "/regex", means info for every target; the pattern still
  // applies.
  if (filter.directives_.empty()) filter.directives_.push_back({"", static_cast<uint8_t>(Level::info)});

  if (regex_text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    auto pattern = std::make_shared<Pattern>();
    pattern->regex.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(regex_text->data(), static_cast<int32_t>(regex_text->size()))),
        0, parse_error, status));
    if (U_FAILURE(status)) return fail(fmt::format("invalid message pattern '{}': {}", *regex_text, u_errorName(status)));
    filter.pattern_ = std::move(pattern);
  }
  return filter;
}

// With "debug,quillora_app_lib::managers=trace", a trace record of
// "quillora_app_lib::managers::audio" passes (5 <= 5), while one of another target is refused (5
// <= 4 fails). Of two equal prefixes the later wins. When no directive fits, nothing passes.
bool LogFilter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (!best || best->target.empty()) best = &d;  // the last target-less directive counts
    } else if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  return best && static_cast<uint8_t>(level) <= best->max_level;
}

bool LogFilter::allows_message(std::string_view message) const {
  if (!pattern_) return true;
  UErrorCode status = U_ZERO_ERROR;
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
  // A matcher holds the state of one search, so each call makes its own and only reads the shared
  // pattern. It refers to text without copying it, so text must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->regex->matcher(text, status));
  if (U_FAILURE(status)) return false;
  // Units of 10,000 match steps (~0.2 ms): a runaway gives up in ~0.4 ms, ordinary patterns need far less.
  matcher->setTimeLimit(2, status);
  // The backtracking stack lives on the heap; 1 MiB bounds what one decision may take.
  matcher->setStackLimit(1 << 20, status);
  if (U_FAILURE(status)) return false;
  // A match that ran out of time or stack (U_REGEX_TIME_OUT, U_REGEX_STACK_OVERFLOW) is no match.
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

// An upper bound over all targets: "info,quillora_app_lib=trace" gives 5, so a record within it
// still needs allows.
uint8_t LogFilter::max_level() const {
  uint8_t max = 0;
  for (const auto& d : directives_) max = std::max(max, d.max_level);
  return max;
}

ConsoleFilterChoice console_filter_from_env(const char* variable_name, const char* value) {
  ConsoleFilterChoice choice;
  // The null test must come first, since the other checks read the value. Text that is not valid
  // UTF-8 gives the default without a warning.
  if (value == nullptr || !is_valid_utf8(value) || trim_ascii_whitespace(value).empty()) return choice;
  auto parsed = LogFilter::parse(value);
  if (parsed) {
    choice.filter = std::move(*parsed);
  } else {
    choice.warning = fmt::format("Invalid {} value \"{}\": {}; console logging falls back to info level",
                                 variable_name, value, parsed.error().message);
  }
  return choice;
}

}  // namespace quillora::log
