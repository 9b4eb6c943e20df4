/*
 * Streams one HTTP body into a partial file, hashes it on the way, and renames the file only after
 * its size and SHA-256 match. The callbacks handed to send_streaming do the work: the head
 * callback judges the response and opens the file, then the body callback writes, hashes and
 * counts each piece. They share the local state of download_verified, and a callback that stops
 * the transfer records why in `failed`. Once the transfer returns, that record, a cancel and the
 * client's own error are weighed in a fixed order.
 */
#include "core/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/sha256.h"

namespace quillora::http {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0600;

// The whole size a partial response states ("Content-Range: bytes 100-199/1000"); none
// for an unknown ("*") or unreadable one.
std::optional<uint64_t> content_range_total(const ResponseHead& head) {
  auto value = head.header("content-range");
  if (!value) return std::nullopt;
  // The client hands header values over without their leading blanks and line end.
  std::string_view text = *value;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // "bytes 100-199/1000" leaves "1000", the part after the last slash.
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  text.remove_prefix(slash + 1);
  uint64_t total = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
  // Parsing must use up the whole text: "*" fails at once, and "1000x" stops before its end, so
  // both give no total.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return total;
}

// The size of the partial file a resume continues; 0 when there is none.
uint64_t resumable_bytes(const fs::path& partial) {
  // lstat looks at the name itself, so a symbolic link counts as no partial file and the download
  // starts afresh.
  struct stat st {};
  if (::lstat(partial.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The partial file, written with write(2) so that its size on disk is always current.
class PartialFile {
 public:
  ~PartialFile() { close_quietly(); }

  // Opens it owner-only: afresh (whatever had the name is replaced, a link never
  // followed), or for appending after `resumed` bytes, which are fed to `digest`.
  int open(const fs::path& path, uint64_t resumed, Sha256& digest) {
    // The old name goes first because O_EXCL refuses an existing one; should the name reappear in
    // between, the open fails with EEXIST.
    if (resumed == 0) ::unlink(path.c_str());
    // A resumed file also needs reading, since hash_prefix reads it back through this descriptor.
    // O_APPEND puts each write at the end of the file.
    const int flags = resumed == 0 ? O_WRONLY | O_EXCL : O_RDWR | O_APPEND;
    fd_ = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd_ < 0) return errno;
    // open() applies the umask, and a resumed file may have been made with another mode.
    if (::fchmod(fd_, kFileMode) != 0) return errno;
    return resumed == 0 ? 0 : hash_prefix(resumed, digest);
  }
  int write(std::string_view bytes) { return write_fully(fd_, bytes); }
  // Flushes and closes; answers the errno of a failure.
  int finish() {
    if (fd_ < 0) return 0;
    // The member is cleared before closing, so a later close_quietly, from give_up or the
    // destructor, cannot close the same descriptor number twice.
    const int fd = std::exchange(fd_, -1);
    // The first failure wins: an error from close is reported only when fsync succeeded.
    int error = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
  }
  void close_quietly() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  // Feeds the first `length` bytes on disk to the digest, so that the final hash covers the whole
  // file and not just the bytes of this transfer.
  int hash_prefix(uint64_t length, Sha256& digest) {
    std::string block(1 << 16, '\0');
    for (uint64_t at = 0; at < length;) {
      // Reads at most one block of 65536 bytes: a prefix of 100000 takes 65536, then 34464, if no
      // read comes up short.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), length - at));
      const ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;  // shorter than when the range was asked for
      digest.update(std::string_view(block.data(), static_cast<size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
    return 0;
  }

  int fd_ = -1;
};

// Failures after which even a resumable partial file is dropped, because a later resume would
// build on the same unusable bytes.
bool removes_resumable(DownloadFailure failure) {
  return failure == DownloadFailure::too_large || failure == DownloadFailure::range_ignored ||
         failure == DownloadFailure::size || failure == DownloadFailure::digest;
}

DownloadError error_of(DownloadFailure failure, std::string message) {
  DownloadError error;
  error.failure = failure;
  error.message = std::move(message);
  return error;
}

DownloadError too_large(uint64_t limit) {
  DownloadError error =
      error_of(DownloadFailure::too_large, fmt::format("The download is larger than the {} bytes expected", limit));
  error.limit = limit;
  return error;
}

// Takes the errno as a value, since later calls may overwrite the global one. Write and finish
// failures share the last wording.
DownloadError file_error(DownloadFailure failure, int os_error, const fs::path& partial) {
  DownloadError error = error_of(failure, "");
  error.os_error = os_error;
  const std::string name = partial.string();
  const std::string why = std::strerror(os_error);
  error.message = failure == DownloadFailure::open     ? fmt::format("Failed to open {}: {}", name, why)
                  : failure == DownloadFailure::rename ? fmt::format("Failed to move {} into place: {}", name, why)
                                                       : fmt::format("Failed to write {}: {}", name, why);
  return error;
}

}  // namespace

tl::expected<uint64_t, DownloadError> download_verified(Request request, const DownloadTarget& target,
                                                        const DownloadExpectation& expected,
                                                        const DownloadCallbacks& callbacks) {
  const uint64_t resumed = target.resume ? resumable_bytes(target.partial) : 0;
  const uint64_t cap = expected.size ? std::min(expected.max_bytes, *expected.size) : expected.max_bytes;
  if (resumed > 0) request.headers.push_back({"Range", range_from(resumed)});
  // Only the remainder may arrive: with a cap of 1000 and 400 bytes resumed, the body may have
  // 600.
  request.max_body_bytes = cap > resumed ? cap - resumed : 0;

  PartialFile file;
  Sha256 digest;
  uint64_t downloaded = resumed;
  uint64_t limit = cap;
  std::optional<uint64_t> stated;
  bool head_seen = false;
  std::optional<DownloadError> failed;  // decided by a callback, which then stopped the transfer
  auto is_cancelled = [&] { return callbacks.cancelled && callbacks.cancelled(); };
  auto report = [&](bool finished) {
    if (callbacks.progress) callbacks.progress({downloaded, stated, finished});
  };

  StreamCallbacks stream;
  stream.on_head = [&](const ResponseHead& head) {
    head_seen = true;
    if (callbacks.check_head) {
      if (Status checked = callbacks.check_head(head); !checked) {
        failed = error_of(DownloadFailure::refused, checked.error().message);
        return false;
      }
    }
    // A whole answer starts at byte 0, so appending it would repeat the resumed bytes. The file
    // has not been opened yet at this point.
    if (resumed > 0 && head.status == 200) {
      failed = error_of(DownloadFailure::range_ignored, "The server answered a resumed download whole");
      return false;
    }
    if (head.status < 200 || head.status > 299) {
      const std::string_view reason = reason_phrase(head.status);
      const std::string text = fmt::format("HTTP {}{}{}", head.status, reason.empty() ? "" : " ", reason);
      failed = error_of(DownloadFailure::status, text);
      failed->status = head.status;
      return false;
    }
    // The length covers this body alone: 600 bytes on top of 400 resumed state a whole of 1000.
    // Without a length, `stated` stays empty.
    if (head.content_length) stated = *head.content_length + resumed;
    if (stated) limit = std::min(limit, *stated);
    if (head.status == 206) {
      // The total only lowers the limit; it does not become the stated size that progress and the
      // size check use.
      if (auto total = content_range_total(head)) limit = std::min(limit, *total);
    }
    // Opened only after the head has passed its checks, so a refused response cannot replace or
    // append to an existing partial file.
    if (const int error = file.open(target.partial, resumed, digest)) {
      failed = file_error(DownloadFailure::open, error, target.partial);
      return false;
    }
    report(false);
    return true;
  };
  stream.on_body = [&](std::string_view piece) {
    // A cancel is not recorded in `failed`; it is recognised after the transfer by asking
    // is_cancelled again.
    if (is_cancelled()) return false;
    // Checked before the write, so the partial file never grows past the limit.
    if (downloaded > limit || piece.size() > limit - downloaded) {
      failed = too_large(limit);
      return false;
    }
    if (const int error = file.write(piece)) {
      failed = file_error(DownloadFailure::write, error, target.partial);
      return false;
    }
    // Hash and count follow a successful write, so both describe bytes that the file has taken.
    digest.update(piece);
    downloaded += piece.size();
    report(false);
    return true;
  };
  stream.is_cancelled = is_cancelled;

  auto sent = send_streaming(request, stream);

  // Every way out below goes through here: the partial file is closed and, unless a
  // resume may still use it, removed.
  auto give_up = [&](DownloadError error) -> tl::expected<uint64_t, DownloadError> {
    file.close_quietly();
    if (!target.resume || removes_resumable(error.failure)) ::unlink(target.partial.c_str());
    return tl::unexpected(std::move(error));
  };
  // Comes before the cancel check because this failure removes a resumable file, while a cancel
  // would keep it.
  if (failed && failed->failure == DownloadFailure::too_large) return give_up(std::move(*failed));
  // Asked only when the transfer failed, so a cancel arriving after a complete body is ignored. It
  // outranks the remaining recorded failures.
  if (!sent && is_cancelled()) return give_up(error_of(DownloadFailure::cancelled, "Download cancelled"));
  if (failed) return give_up(std::move(*failed));
  if (!sent) {
    // The client enforces the cap set on the request, so the error names that cap and not the
    // limit lowered by the response.
    if (sent.error().code == kErrorTooLarge) return give_up(too_large(cap));
    DownloadError error = error_of(DownloadFailure::transfer, sent.error().message);
    error.transfer = sent.error();
    error.head_seen = head_seen;
    return give_up(std::move(error));
  }
  report(true);
  // Flushed before the rename, so that the final name does not reach the disk ahead of the
  // content.
  if (const int error = file.finish()) return give_up(file_error(DownloadFailure::finish, error, target.partial));

  // The caller's size takes precedence over the stated one; with neither, the digest alone
  // decides.
  if (const auto size = expected.size ? expected.size : stated; size && *size != downloaded) {
    DownloadError error = error_of(
        DownloadFailure::size, fmt::format("Download incomplete: expected {} bytes, got {} bytes", *size, downloaded));
    error.expected_size = *size;
    error.actual_size = downloaded;
    return give_up(std::move(error));
  }
  std::string actual = digest.hex_digest();
  if (actual != expected.sha256) {
    DownloadError error = error_of(
        DownloadFailure::digest, fmt::format("SHA-256 mismatch: expected {}, got {}", expected.sha256, actual));
    error.actual_sha256 = std::move(actual);
    return give_up(std::move(error));
  }
  // When both paths are the same, the verified file is already in place.
  if (target.partial != target.destination) {
    if (::rename(target.partial.c_str(), target.destination.c_str()) != 0)
      return give_up(file_error(DownloadFailure::rename, errno, target.partial));
  }
  const fs::path dir = target.destination.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  sync_directory(dir.empty() ? fs::path(".") : dir);
  return downloaded;
}

}  // namespace quillora::http
