#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/log_filter.h"
#include "core/result.h"

// The one logging facade of the program. Records carry a level, a target (the module
// path, for example "quillora_app_lib::managers::audio") and a message, and go to two
// targets that filter for themselves: the console, by the console filter, and the log
// file, by FILE_LOG_LEVEL. Record layout: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message",
// date and time in UTC.
namespace quillora::log {

inline constexpr std::string_view kAppTarget = "quillora_app_lib";
inline constexpr uint64_t kDefaultMaxFileBytes = 500'000;
// A record longer than this, line end included, is cut between characters and ends in
// "…": one record never takes more of the file than this.
inline constexpr size_t kMaxRecordBytes = 16 * 1024;

// FILE_LOG_LEVEL: 0 off, 1 error ... 5 trace; a value above 5 counts as 5. Starts at 3.
void set_file_log_level(uint8_t level);
uint8_t file_log_level();

struct Config {
  LogFilter console_filter;
  bool console = true;
  // The log file; none means no file target.
  std::optional<std::filesystem::path> file;
  uint64_t max_file_bytes = kDefaultMaxFileBytes;
};

// Starts the targets. A file that already holds max_file_bytes or more is started afresh;
// so is the file when the next record would pass max_file_bytes. A record longer than
// the whole file is cut to fit it, never written past the limit.
// Calling it again replaces the targets.
Status init(const Config& config);
// Flushes and removes the targets; records after it go nowhere (listeners still hear them).
void shutdown();

// In-process listeners hear every record, whatever the filters say (tests, diagnostics).
struct Record {
  Level level;
  std::string target;
  std::string message;
};
using ListenerId = uint64_t;
ListenerId add_listener(std::function<void(const Record&)> listener);
void remove_listener(ListenerId id);

// Whether a record of this level and target would reach anything.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::trace, target, format, std::forward<Args>(args)...);
}

// Formats one record the way both targets write it (without the line end).
std::string format_record(Level level, std::string_view target, std::string_view message, int64_t unix_ms);

}  // namespace quillora::log
