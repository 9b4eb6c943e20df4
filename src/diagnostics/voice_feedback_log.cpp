#include "diagnostics/voice_feedback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"

// The voice feedback log's file: appending a line and reading the entries back.

namespace quillora::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFeedbackTarget = "quillora_app_lib::runtime::voice_feedback";

std::string system_error_text(int error) { return std::strerror(error); }

// A whole entry is far smaller; a longer tail is torn whatever it holds.
constexpr off_t kMaxWholeTail = 4 << 20;

// Shortens the file to just after its last line feed (to nothing when it has none),
// unless what follows that line feed is a whole entry, which only lacks its own line
// feed: that one is kept and `feed_first` set.
Status cut_torn_tail(int fd, bool& feed_first) {
  feed_first = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Failed to read voice feedback file: " + system_error_text(errno));
  off_t end = st.st_size;
  char block[4096];
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - start) return fail("Failed to read voice feedback file: " + system_error_text(n < 0 ? errno : EIO));
    const void* feed = ::memrchr(block, '\n', static_cast<size_t>(n));
    if (feed) {
      end = start + (static_cast<const char*>(feed) - block) + 1;
      break;
    }
    end = start;
  }
  if (end == st.st_size) return ok();
  if (st.st_size - end <= kMaxWholeTail) {
    std::string tail(static_cast<size_t>(st.st_size - end), '\0');
    ssize_t n;
    do n = ::pread(fd, tail.data(), tail.size(), end);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(tail.size())) {
      std::string_view whole = tail;
      if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
      if (parse_voice_feedback_line(whole)) {
        feed_first = true;
        return ok();
      }
    }
  }
  if (::ftruncate(fd, end) != 0) return fail("Failed to write voice feedback: " + system_error_text(errno));
  log::warn(kFeedbackTarget, "Dropped {} bytes of a torn voice feedback line", st.st_size - end);
  return ok();
}

}  // namespace

fs::path VoiceFeedbackLog::default_dir() { return paths::app_data_dir() / kVoiceFeedbackDir; }

Status VoiceFeedbackLog::append(const VoiceFeedbackEntry& entry) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail("Failed to create voice feedback directory: " + ec.message());
  const fs::path path = file();
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to open voice feedback file: " + system_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto line = voice_feedback_line(entry);
  if (!line) return fail("Failed to serialize voice feedback entry: " + line.error().message);
  // Older files may have been created wider.
  (void)::fchmod(fd, 0600);
  // Appenders take turns: a concurrent write can show a size whose last byte is not yet
  // its line feed, which would make the check below add a blank line.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // A line torn by an earlier failed write is cut off first, under the lock, so that it
  // is never kept nor glued to this one (the descriptor is opened for reading too).
  bool feed_first = false;
  if (auto cut = cut_torn_tail(fd, feed_first); !cut) return cut;
  std::string bytes = feed_first ? "\n" : "";
  bytes += *line;
  bytes.push_back('\n');
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) return fail("Failed to write voice feedback: " + system_error_text(errno));
  if (static_cast<size_t>(written) != bytes.size()) return fail("Failed to write voice feedback: short write");
  log::info(kFeedbackTarget, "Saved voice feedback entry {}", entry.id);
  return ok();
}

Result<std::vector<VoiceFeedbackEntry>> VoiceFeedbackLog::read(uint64_t limit) const {
  const fs::path path = file();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::vector<VoiceFeedbackEntry>{};
  auto text = read_file(path);
  if (!text) return fail("Failed to open voice feedback file: " + text.error().message);
  std::vector<VoiceFeedbackEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_unicode_whitespace(line).empty() && is_valid_utf8(line)) continue;
    if (auto entry = parse_voice_feedback_line(line)) entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const VoiceFeedbackEntry& a, const VoiceFeedbackEntry& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  const uint64_t keep = std::max<uint64_t>(limit, 1);
  if (entries.size() > keep) entries.resize(keep);
  return entries;
}

}  // namespace quillora::diagnostics
