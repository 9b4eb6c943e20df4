#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace quillora {
namespace fs = std::filesystem;

namespace {
std::string errno_text() { return std::strerror(errno); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}
}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms mode) {
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));

  thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path tmp = dir / fmt::format(".{}.tmp-{:016x}", path.filename().string(), rng());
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
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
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

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return text.str();
}

}  // namespace quillora
