#include "core/files.h"
#include "core/read_limits.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace quillora {
namespace fs = std::filesystem;

namespace {
std::string errno_text() { return std::strerror(errno); }

Status write_all(int fd, std::string_view bytes) {
  if (const int error = write_fully(fd, bytes)) return fail(std::strerror(error));
  return ok();
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kNonceDigits = 16;

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + std::string(kTempMark); }

bool is_nonce(std::string_view text) {
  return text.size() == kNonceDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The temporaries this process is writing now, by full path. A save registers its
// temporary before creating it and forgets it only once the name is gone (renamed or
// unlinked), so a name found in the folder and missing here is no live save's.
std::mutex g_live_temps_mutex;
std::set<std::string>& live_temps() {
  static auto* temps = new std::set<std::string>;  // never destroyed: saves may run during exit
  return *temps;
}

class LiveTemp {
 public:
  explicit LiveTemp(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(g_live_temps_mutex);
    live_temps().insert(path_);
  }
  ~LiveTemp() {
    std::lock_guard lock(g_live_temps_mutex);
    live_temps().erase(path_);
  }
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;

 private:
  std::string path_;
};

// Whether `name`, an entry of the target's folder, is a temporary of that target left by
// a save that no longer runs. The fixed-length tail makes the owner unambiguous: the
// temporaries of "a.json.bak" or "a.json.tmp-…" never pass for those of "a.json".
bool is_abandoned_temp(const fs::path& dir, std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  std::string_view tail = name.substr(prefix.size());
  if (is_nonce(tail)) return true;  // written before temporaries carried the process id

  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos || dash == 0 || tail[0] == '0' || !is_nonce(tail.substr(dash + 1))) return false;
  int64_t pid = 0;
  const auto [end, error] = std::from_chars(tail.data(), tail.data() + dash, pid);
  if (error != std::errc() || end != tail.data() + dash || pid <= 0 || pid > INT32_MAX) return false;

  if (pid == ::getpid()) {
    std::lock_guard lock(g_live_temps_mutex);
    return !live_temps().contains((dir / name).string());
  }
  // Another process's: abandoned once that process has ended.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_abandoned_temps(const fs::path& dir, const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_abandoned_temp(dir, name, prefix)) ::unlink((dir / name).c_str());
  }
}
}  // namespace

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status create_private_directories(const fs::path& dir) {
  if (dir.empty()) return ok();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status made = create_private_directories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && fs::is_directory(dir, ec)) return ok();  // made meanwhile by another
    return fail(fmt::format("cannot create {}: {}", dir.string(), errno_text()));
  }
  // mkdir() applies the umask, which may take bits away but never add them.
  return ok();
}

fs::perms mode_or(const fs::path& path, fs::perms fallback) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
  return static_cast<fs::perms>(st.st_mode & 07777);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms mode) {
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));

  thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path tmp = dir / fmt::format("{}{}-{:016x}", temp_prefix(path), ::getpid(), rng());
  LiveTemp live(tmp.string());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", tmp.string(), errno_text()));
  // open() applies the umask; the file must carry exactly the requested mode.
  ::fchmod(fd, static_cast<mode_t>(mode));

  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(errno_text());
  if (::close(fd) != 0 && written) written = fail(errno_text());
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(fmt::format("cannot write {}: {}", path.string(), written.error().message));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto why = errno_text();
    ::unlink(tmp.c_str());
    return fail(fmt::format("cannot replace {}: {}", path.string(), why));
  }
  sync_directory(dir);
  remove_abandoned_temps(dir, path);
  return ok();
}

Result<fs::path> keep_aside_unreadable(const fs::path& path, int64_t now_ms) {
  fs::path aside = path;
  aside += fmt::format(".unreadable-{}", now_ms);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return fail(fmt::format("cannot keep {} aside: {}", path.string(), ec.message()));
  return aside;
}

Result<std::string> read_file(const fs::path& path) { return read_file_within(path, kMaxReadFileBytes); }

Result<std::string> read_file_within(const fs::path& path, uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return tl::unexpected(file.error());
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fmt::format("cannot read {}: {}", path.string(), errno_text()));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes)
    return fail(fmt::format("{} is larger than the {} bytes it may have ({} bytes)", path.string(), max_bytes, size));
  std::string text;
  text.reserve(static_cast<size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("cannot read {}: {}", path.string(), errno_text()));
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the ceiling all the same.
    if (text.size() + static_cast<size_t>(n) > max_bytes)
      return fail(fmt::format("{} is larger than the {} bytes it may have", path.string(), max_bytes));
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view file_kind_text(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

namespace {

Result<FileHandle> refuse_kind(const fs::path& path, unsigned mode) {
  if (S_ISDIR(mode)) return fail(fmt::format("{} is a folder", path.string()));
  return fail(fmt::format("{} is not a regular file ({})", path.string(), file_kind_text(mode)));
}

}  // namespace

Result<FileHandle> open_regular_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("cannot open {}", path.string()));
  if (!S_ISREG(st.st_mode)) return refuse_kind(path, st.st_mode);
  // Without O_NONBLOCK a named pipe put in the file's place since the look would hold the
  // open until a writer came; O_NOCTTY keeps a terminal from becoming ours.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(fmt::format("cannot open {}", path.string()));
  if (::fstat(file.get(), &st) != 0) return fail(fmt::format("cannot read {}: {}", path.string(), errno_text()));
  if (!S_ISREG(st.st_mode)) return refuse_kind(path, st.st_mode);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace quillora
