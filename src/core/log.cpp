#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace quillora::log {
namespace {

std::atomic<uint8_t> g_file_log_level{3};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::trace: return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical: return Level::error;
    case spdlog::level::warn: return Level::warn;
    case spdlog::level::info: return Level::info;
    case spdlog::level::debug: return Level::debug;
    default: return Level::trace;
  }
}

void append_record(spdlog::memory_buf_t& dest, Level level, std::string_view target, std::string_view message,
                   std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_name(level), message);
}

// Cuts a formatted record (line end included) that is longer than `limit` bytes back to
// a character boundary and ends it with "…" and the line end.
void cut_record(spdlog::memory_buf_t& record, size_t limit) {
  static constexpr std::string_view kEnd = "\xE2\x80\xA6\n";
  if (record.size() <= limit) return;
  if (limit < kEnd.size()) {
    record.clear();
    return;
  }
  size_t keep = limit - kEnd.size();
  while (keep > 0 && (static_cast<unsigned char>(record[keep]) & 0xC0) == 0x80) --keep;
  record.resize(keep);
  record.append(kEnd.data(), kEnd.data() + kEnd.size());
}

// Writes records in our layout; the logger name of a spdlog record is our target.
class RecordFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    append_record(dest, from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                  std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    dest.push_back('\n');
    cut_record(dest, kMaxRecordBytes);
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(); }
};

// Opens the log file for appending, owner-only like every file we write: a new file is
// created 0600, and an older one created with a wider mode is brought to 0600.
int open_log_file(const std::filesystem::path& path, bool truncate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  return fd;
}

// A log file that never grows past its limit and keeps no older copy: it is started
// afresh when it already holds the limit at open, or when the next record would pass it.
// A record longer than the limit itself is cut to it first: one record never empties
// the file only to overfill it.
// A record that cannot be written (a full disk) is dropped: logging has nowhere to
// report its own failure, and a log call must never throw.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LimitedFileSink(std::filesystem::path path, uint64_t max_bytes, int fd)
      : path_(std::move(path)), max_bytes_(max_bytes), fd_(fd) {
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  ~LimitedFileSink() override { ::close(fd_); }
  LimitedFileSink(const LimitedFileSink&) = delete;
  LimitedFileSink& operator=(const LimitedFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (formatted.size() > max_bytes_) cut_record(formatted, static_cast<size_t>(max_bytes_));
    if (formatted.size() == 0) return;
    if (size_ + formatted.size() > max_bytes_) start_afresh();
    std::string_view rest(formatted.data(), formatted.size());
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
      size_ += static_cast<uint64_t>(n);
    }
  }
  void flush_() override {}  // every record goes straight to the file

 private:
  // Opens the file again, truncated, so that a file removed meanwhile comes back; when
  // that fails, the open one is emptied instead.
  void start_afresh() {
    int fresh = open_log_file(path_, /*truncate=*/true);
    if (fresh >= 0) {
      ::close(fd_);
      fd_ = fresh;
    } else if (::ftruncate(fd_, 0) != 0) {
      // Nothing more to try: the next records are appended where the file ends.
    }
    size_ = 0;
  }

  std::filesystem::path path_;
  uint64_t max_bytes_;
  int fd_;
  uint64_t size_ = 0;
};

struct ListenerEntry {
  ListenerId id;
  std::shared_ptr<std::function<void(const Record&)>> fn;
};

struct State {
  std::shared_mutex mutex;
  LogFilter console_filter;
  spdlog::sink_ptr console;
  spdlog::sink_ptr file;
  std::vector<ListenerEntry> listeners;
  ListenerId next_listener = 1;
  std::atomic<bool> has_console{false};
  std::atomic<bool> has_file{false};
  std::atomic<uint8_t> console_max{0};
  std::atomic<size_t> listener_count{0};
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

uint8_t effective_file_level() { return std::min<uint8_t>(g_file_log_level.load(std::memory_order_relaxed), 5); }

}  // namespace

void set_file_log_level(uint8_t level) { g_file_log_level.store(level, std::memory_order_relaxed); }
uint8_t file_log_level() { return g_file_log_level.load(std::memory_order_relaxed); }

Status init(const Config& config) {
  spdlog::sink_ptr console;
  spdlog::sink_ptr file;
  if (config.console) {
    console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(std::make_unique<RecordFormatter>());
  }
  if (config.file) {
    std::error_code ec;
    std::filesystem::create_directories(config.file->parent_path(), ec);
    auto size = std::filesystem::file_size(*config.file, ec);
    int fd = open_log_file(*config.file, /*truncate=*/!ec && size >= config.max_file_bytes);
    if (fd < 0) return fail(fmt::format("cannot open log file {}: {}", config.file->string(), std::strerror(errno)));
    file = std::make_shared<LimitedFileSink>(*config.file, config.max_file_bytes, fd);
    file->set_formatter(std::make_unique<RecordFormatter>());
  }
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.console_filter = config.console_filter;
  s.console = std::move(console);
  s.file = std::move(file);
  s.console_max.store(s.console ? s.console_filter.max_level() : 0);
  s.has_console.store(s.console != nullptr);
  s.has_file.store(s.file != nullptr);
  return ok();
}

void shutdown() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.console) s.console->flush();
  if (s.file) s.file->flush();
  s.console.reset();
  s.file.reset();
  s.has_console.store(false);
  s.has_file.store(false);
  s.console_max.store(0);
}

ListenerId add_listener(std::function<void(const Record&)> listener) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  ListenerId id = s.next_listener++;
  s.listeners.push_back({id, std::make_shared<std::function<void(const Record&)>>(std::move(listener))});
  s.listener_count.store(s.listeners.size());
  return id;
}

void remove_listener(ListenerId id) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  std::erase_if(s.listeners, [id](const ListenerEntry& e) { return e.id == id; });
  s.listener_count.store(s.listeners.size());
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  const auto lvl = static_cast<uint8_t>(level);
  if (s.listener_count.load(std::memory_order_relaxed) > 0) return true;
  if (s.has_file.load(std::memory_order_relaxed) && lvl <= effective_file_level()) return true;
  if (!s.has_console.load(std::memory_order_relaxed) || lvl > s.console_max.load(std::memory_order_relaxed))
    return false;
  std::shared_lock lock(s.mutex);
  return s.console_filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::vector<std::shared_ptr<std::function<void(const Record&)>>> listeners;
  {
    std::shared_lock lock(s.mutex);
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
    if (s.console && s.console_filter.allows(level, target) && s.console_filter.allows_message(message))
      s.console->log(msg);
    if (s.file && static_cast<uint8_t>(level) <= effective_file_level()) s.file->log(msg);
    for (const auto& l : s.listeners) listeners.push_back(l.fn);
  }
  if (!listeners.empty()) {
    Record record{level, std::string(target), std::string(message)};
    for (const auto& fn : listeners) (*fn)(record);
  }
}

std::string format_record(Level level, std::string_view target, std::string_view message, int64_t unix_ms) {
  spdlog::memory_buf_t buf;
  append_record(buf, level, target, message,
                std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms)));
  return std::string(buf.data(), buf.size());
}

}  // namespace quillora::log
