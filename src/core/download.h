#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/http_client.h"
#include "core/result.h"

// One verified download, for every file we fetch: the body streamed into a partial file
// (0600, written as it arrives), hashed while written, checked against the expected size
// and SHA-256, flushed to disk and renamed into place. A failed download never leaves a
// file that could pass for the verified one.
namespace quillora::http {

struct DownloadTarget {
  // Where the verified file ends up. A failed download leaves what was there untouched,
  // unless it is the partial file itself.
  std::filesystem::path destination;
  // The file the body is written to, in the destination's folder (which must exist); it
  // may be the destination itself.
  std::filesystem::path partial;
  // A resumable download: an existing partial file is continued with a Range request and
  // stays when the transfer fails, is refused or cancelled, for a later resume; it is
  // removed only when its content cannot be the file's (past the size limit, of the wrong
  // size or digest, or answered whole by a server that ignored the range). Without it,
  // every failure removes the partial file.
  bool resume = false;
};

struct DownloadExpectation {
  // Lower-case hexadecimal. A value of any other form never matches: such a download is
  // fetched whole and then fails its digest check.
  std::string sha256;
  // The most bytes the file may have, resumed ones included. The limit is lowered to the
  // whole size the response states (its length, and a partial response's total); a body
  // that runs past it ends the transfer at once.
  uint64_t max_bytes = 0;
  // The exact size, when the caller knows it; without it, the size the response states.
  std::optional<uint64_t> size;
};

struct DownloadProgress {
  uint64_t downloaded = 0;         // bytes in the partial file, resumed ones included
  std::optional<uint64_t> total;   // the whole size the response states
  bool finished = false;           // the body has ended; the checks are still to come
};

struct DownloadCallbacks {
  // Looks at the head of every response before its status; a failure ends the download
  // with its message (DownloadFailure::refused) and leaves the partial file as it was.
  std::function<Status(const ResponseHead&)> check_head;
  // Called once the response is accepted (the resumed bytes as `downloaded`), after each
  // piece written, and once the body has ended.
  std::function<void(const DownloadProgress&)> progress;
  // Polled while the transfer runs, also when no data moves; true ends it. A cancel that
  // comes after the last byte no longer stops the download.
  std::function<bool()> cancelled;
};

enum class DownloadFailure {
  refused,        // check_head said no
  status,         // the response's status is not 2xx
  range_ignored,  // a resumed download was answered whole (200): start it afresh
  too_large,      // the body ran past the limit
  cancelled,
  transfer,       // the HTTP client failed (connection, time-out, stall)
  open,           // the partial file could not be opened (or its resumed bytes read)
  write,
  finish,         // flushing or closing the partial file failed
  size,           // the body ended at another size than the expected one
  digest,
  rename,
};

struct DownloadError {
  DownloadFailure failure = DownloadFailure::transfer;
  // A whole English sentence. Callers with their own wording build theirs from the fields.
  std::string message;
  long status = 0;               // status: the response's status
  Error transfer;                // transfer: what the HTTP client said
  bool head_seen = false;        // transfer: a response head had arrived first
  int os_error = 0;              // open, write, finish, rename: the errno
  uint64_t limit = 0;            // too_large: the limit the body passed
  uint64_t expected_size = 0;    // size
  uint64_t actual_size = 0;      // size
  std::string actual_sha256;     // digest: what the file has
};

// Sends `request` (a GET, with its time-outs and headers; the Range header and the body
// cap are set here) and puts the verified body at `target.destination`. Answers the
// file's size. Blocks for the whole transfer: callers run it on a worker.
tl::expected<uint64_t, DownloadError> download_verified(Request request, const DownloadTarget& target,
                                                        const DownloadExpectation& expected,
                                                        const DownloadCallbacks& callbacks = {});

}  // namespace quillora::http
