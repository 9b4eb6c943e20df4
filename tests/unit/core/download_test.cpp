#include "core/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "core/files.h"
#include "core/sha256.h"
#include "core/utf8.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora::http {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;

std::string read_text(const fs::path& path) { return read_file(path).value_or(std::string()); }
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string sample_body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

const std::string kBody = sample_body(100'000);
constexpr uint64_t kCap = 1 << 20;
// What an endless body sends at most before the server gives up on the client.
constexpr uint64_t kEndlessCap = 64ull << 20;

struct Case {
  const char* name;
  // How the server answers.
  int status = 200;
  bool states_length = true;
  std::optional<uint64_t> stated_length = std::nullopt;  // instead of the body's
  bool endless = false;                                  // no length, the body again and again
  std::optional<size_t> stall_after = std::nullopt;      // then go quiet
  bool honours_range = true;
  // What the download expects and does.
  std::string sha256 = sha256_hex(kBody);
  uint64_t max_bytes = kCap;
  std::optional<uint64_t> size = std::nullopt;
  bool resume = false;
  size_t partial_bytes = 0;  // of the body, in the partial file beforehand
  bool partial_is_link = false;
  bool cancel_once_receiving = false;
  bool refuse_head = false;
  // The outcome: none is a verified file.
  std::optional<DownloadFailure> failure = std::nullopt;
  bool partial_kept = false;
};

struct DownloadVerified : ::testing::Test {
  test_support::TempDir dir;
  std::atomic<const Case*> serving{nullptr};
  std::atomic<uint64_t> endless_sent{0};
  LocalHttpServer server{[this](const HttpRequestSeen& request, HttpConnection& c) { answer(*serving, request, c); }};

  void answer(const Case& c, const HttpRequestSeen& request, HttpConnection& conn) {
    if (c.status != 200) return test_support::respond(conn, c.status, {}, "refused");
    size_t from = 0;
    if (auto range = request.header("range"); range && c.honours_range) from = std::stoull(range->substr(6));
    const std::string body = kBody.substr(from);
    test_support::HeaderPairs headers;
    if (c.states_length && !c.endless)
      headers.emplace_back("Content-Length", std::to_string(c.stated_length.value_or(body.size())));
    if (from > 0) headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, kBody.size() - 1, kBody.size()));
    if (!conn.send_head(from > 0 ? 206 : 200, headers)) return;
    if (c.endless) {
      endless_sent += conn.send_until_closed(body, kEndlessCap);
    } else if (c.stall_after) {
      conn.send(body.substr(0, *c.stall_after));
      conn.wait_for_close();
    } else {
      conn.send(body);
    }
  }
};

// Every way a download ends, with the files it leaves: the destination holds the verified
// body (owner-only) or what it held before, and the partial file is gone unless a resume
// may continue it.
TEST_F(DownloadVerified, EndsVerifiedOrLeavesTheDestinationAsItWas) {
  const std::string sum = sha256_hex(kBody);
  const std::vector<Case> cases = {
      {.name = "whole body"},
      {.name = "no stated length", .states_length = false},
      {.name = "resumed from the partial file", .resume = true, .partial_bytes = 1000},
      {.name = "a link at the partial name is replaced, never followed", .partial_is_link = true},
      {.name = "endless body", .endless = true, .max_bytes = 64 << 10, .failure = DownloadFailure::too_large},
      {.name = "stated length over the cap", .stated_length = kCap + 1, .failure = DownloadFailure::too_large},
      {.name = "more than the exact size", .size = 1000, .failure = DownloadFailure::too_large},
      {.name = "wrong size", .size = kBody.size() + 1, .failure = DownloadFailure::size},
      {.name = "wrong digest", .sha256 = sha256_hex("other"), .failure = DownloadFailure::digest},
      {.name = "digest of another form", .sha256 = to_upper(sum), .failure = DownloadFailure::digest},
      {.name = "status error", .status = 404, .failure = DownloadFailure::status},
      {.name = "refused head", .refuse_head = true, .failure = DownloadFailure::refused},
      {.name = "cancelled", .stall_after = 20'000, .cancel_once_receiving = true, .failure = DownloadFailure::cancelled},
      {.name = "stalled", .stall_after = 20'000, .failure = DownloadFailure::transfer},
      {.name = "resumable after a status error", .status = 503, .resume = true, .partial_bytes = 1000,
       .failure = DownloadFailure::status, .partial_kept = true},
      {.name = "resumable after a cancel", .stall_after = 20'000, .resume = true, .partial_bytes = 1000,
       .cancel_once_receiving = true, .failure = DownloadFailure::cancelled, .partial_kept = true},
      {.name = "resumed but over the cap", .max_bytes = 50'000, .resume = true, .partial_bytes = 1000,
       .failure = DownloadFailure::too_large},
      {.name = "resumed but answered whole", .honours_range = false, .resume = true, .partial_bytes = 1000,
       .failure = DownloadFailure::range_ignored},
      {.name = "resumed with a wrong digest", .sha256 = sha256_hex("other"), .resume = true, .partial_bytes = 1000,
       .failure = DownloadFailure::digest},
  };
  const fs::path dest = dir.path() / "model.bin";
  const fs::path partial = dir.path() / "model.bin.partial";
  const fs::path elsewhere = dir.path() / "elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serving = &c;
    endless_sent = 0;
    const size_t requests_before = server.requests().size();
    write_text(dest, "the file as it was");
    fs::remove(partial);
    if (c.partial_bytes) write_text(partial, kBody.substr(0, c.partial_bytes));
    if (c.partial_is_link) {
      write_text(elsewhere, "not ours");
      fs::create_symlink(elsewhere, partial);
    }

    Request request;
    request.url = server.origin() + "/model.bin";
    // A stall moves nothing for two seconds; a slow answer of a loaded machine is none.
    request.low_speed_bytes_per_second = 1;
    request.low_speed_time = std::chrono::seconds(2);
    std::atomic<bool> cancel{false};
    std::vector<DownloadProgress> progress;
    DownloadCallbacks callbacks;
    callbacks.progress = [&](const DownloadProgress& p) {
      progress.push_back(p);
      if (c.cancel_once_receiving && p.downloaded > c.partial_bytes) cancel = true;
    };
    callbacks.cancelled = [&] { return cancel.load(); };
    if (c.refuse_head) callbacks.check_head = [](const ResponseHead&) -> Status { return fail("not this one"); };

    auto got = download_verified(request, {dest, partial, c.resume}, {c.sha256, c.max_bytes, c.size}, callbacks);

    EXPECT_EQ(server.requests().size(), requests_before + 1);
    EXPECT_EQ(server.requests().back().header("range"),
              c.partial_bytes ? std::optional<std::string>(fmt::format("bytes={}-", c.partial_bytes)) : std::nullopt);
    if (!c.failure) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, kBody.size());
      EXPECT_EQ(read_text(dest), kBody);
      struct stat st {};
      ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      ASSERT_GE(progress.size(), 2u);
      EXPECT_EQ(progress.front().downloaded, c.partial_bytes);
      EXPECT_FALSE(progress.front().finished);
      EXPECT_EQ(progress.back().downloaded, kBody.size());
      EXPECT_EQ(progress.back().total, c.states_length ? std::optional<uint64_t>(kBody.size()) : std::nullopt);
      EXPECT_TRUE(progress.back().finished);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().failure, *c.failure) << got.error().message;
      EXPECT_FALSE(got.error().message.empty());
      EXPECT_EQ(read_text(dest), "the file as it was");
      if (c.partial_kept) {
        EXPECT_EQ(read_text(partial).substr(0, c.partial_bytes), kBody.substr(0, c.partial_bytes));
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      }
    }
    if (c.partial_is_link) {
      EXPECT_EQ(read_text(elsewhere), "not ours");
    }
    if (c.endless) {
      EXPECT_LT(endless_sent.load(), kEndlessCap / 2);  // the client hung up, not the server
    }
  }
}

TEST_F(DownloadVerified, FailuresCarryWhatCallersWordTheirMessagesWith) {
  const Case not_found{.name = "404", .status = 404};
  const Case endless{.name = "endless", .endless = true};
  const Case wrong{.name = "wrong digest", .sha256 = std::string(64, 'e')};
  const Case short_body{.name = "short", .size = kBody.size() + 1};
  const fs::path dest = dir.path() / "f";
  auto run = [&](const Case& c, uint64_t max_bytes) {
    serving = &c;
    Request request;
    request.url = server.origin() + "/f";
    auto got = download_verified(request, {dest, dir.path() / "f.tmp", false}, {c.sha256, max_bytes, c.size});
    EXPECT_FALSE(got.has_value()) << c.name;
    return got ? DownloadError{} : got.error();
  };
  const DownloadError status = run(not_found, kCap);
  EXPECT_EQ(status.status, 404);
  EXPECT_EQ(status.message, "HTTP 404 Not Found");
  const DownloadError large = run(endless, 65'536);
  EXPECT_EQ(large.limit, 65'536u);
  EXPECT_EQ(large.message, "The download is larger than the 65536 bytes expected");
  const DownloadError digest = run(wrong, kCap);
  EXPECT_EQ(digest.actual_sha256, sha256_hex(kBody));
  EXPECT_EQ(digest.message, "SHA-256 mismatch: expected " + std::string(64, 'e') + ", got " + sha256_hex(kBody));
  const DownloadError size = run(short_body, kCap);
  EXPECT_EQ(size.expected_size, kBody.size() + 1);
  EXPECT_EQ(size.actual_size, kBody.size());
  EXPECT_EQ(size.message, "Download incomplete: expected 100001 bytes, got 100000 bytes");

  serving = &not_found;
  Request unreachable;
  unreachable.url = "http://127.0.0.1:1/f";
  auto refused = download_verified(unreachable, {dest, dir.path() / "f.tmp", false}, {wrong.sha256, kCap, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure, DownloadFailure::transfer);
  EXPECT_FALSE(refused.error().head_seen);
  EXPECT_FALSE(refused.error().transfer.message.empty());
}

}  // namespace
}  // namespace quillora::http
