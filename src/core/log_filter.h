#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::log {

// Record levels; the numbers are the ones FILE_LOG_LEVEL compares against.
enum class Level : uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// The console's filter, built from a directive list such as
// "debug,quillora_app_lib::managers=trace/regex": each directive is a level, a
// target prefix (every level), or "prefix=level"; the longest prefix that begins a
// record's target decides, else the directive without a target. An optional
// "/regex" after the list must also match the message.
class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: applies to every target
    uint8_t max_level;   // 0 lets nothing through
  };

  // Info and above for every target.
  LogFilter();

  static Result<LogFilter> parse(std::string_view spec);

  bool allows(Level level, std::string_view target) const;
  bool allows_message(std::string_view message) const;
  bool has_message_pattern() const { return pattern_ != nullptr; }
  // The highest level any directive lets through, for a quick "is anything on" check.
  uint8_t max_level() const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  struct Pattern;
  std::vector<Directive> directives_;
  std::shared_ptr<const Pattern> pattern_;
};

// What the console filter comes from at start-up: the value of the log-filter
// variable, or nothing. A blank or missing value gives the default; a value that does
// not parse gives the default and a warning text to log once logging runs.
struct ConsoleFilterChoice {
  LogFilter filter;
  std::optional<std::string> warning;
};
ConsoleFilterChoice console_filter_from_env(const char* variable_name, const char* value);

}  // namespace quillora::log
