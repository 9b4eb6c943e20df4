/*
 * Runs real requests through http::send and http::send_streaming against in-process servers, and
 * checks SHA-256 digests of strings and of a file. Each server is given a handler that picks the
 * reply from the request target, stalls, or keeps sending. A test then looks at the outcome the
 * client returned and, where the request itself matters, at what the server recorded. The
 * streaming tests also steer the transfer through callbacks: on_head and on_body return whether to
 * go on, and is_cancelled is polled while data is awaited.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/sha256.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora {
namespace {

using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;

TEST(Sha256, KnownDigestsOfTextAndFile) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test_support::TempDir dir;
  const auto path = dir.path() / "blob";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string block(100'000, 'a');
    // Ten blocks of 100,000 make one million 'a' characters, a standard SHA-256 test input, and
    // too much to pass for a single small read.
    for (int i = 0; i < 10; ++i) std::fwrite(block.data(), 1, block.size(), f);
    // Closing flushes what stdio still buffers; hashing before this could miss the tail of the
    // file.
    std::fclose(f);
  }
  EXPECT_EQ(*sha256_file_hex(path), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(sha256_file_hex(dir.path() / "missing").has_value());
}

TEST(HttpClient, SendsHeadersAndReadsStatusHeadersAndBody) {
  LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& c) {
    // The two leading spaces of X-Extra must be gone when the header is read back, while the
    // quotes around the ETag belong to its value and stay.
    test_support::respond(c, 206, {{"ETag", "\"abc\""}, {"X-Extra", "  spaced"}}, "hello");
  });
  http::Request request;
  request.url = server.origin() + "/file";
  request.headers.push_back({"Range", http::range_from(42)});
  auto response = http::send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 206);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->head.content_length, 5u);
  // Header lookup ignores case: the server sent "ETag" and the test asks for "etag".
  EXPECT_EQ(response->head.header("etag"), "\"abc\"");
  EXPECT_EQ(response->head.header("x-extra"), "spaced");
  // Asserted, not merely expected, because the next lines index the first recorded request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/file");
  // range_from(42) asks for everything from byte 42 on, so the range has no end.
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=42-");
}

TEST(HttpClient, RedirectsOfAuthenticatedRequestsStayOnTheirOrigin) {
  LocalHttpServer other([](const HttpRequestSeen&, HttpConnection& c) { test_support::respond(c, 200, {}, "elsewhere"); });
  LocalHttpServer server([&](const HttpRequestSeen& r, HttpConnection& c) {
    // A Location that is just a path resolves against the server's own origin, so following it
    // keeps the credentials where they were sent.
    if (r.target == "/same") test_support::respond(c, 302, {{"Location", "/final"}}, "");
    else if (r.target == "/away") test_support::respond(c, 302, {{"Location", other.origin() + "/x"}}, "");
    else test_support::respond(c, 200, {}, "final");
  });

  http::Request request;
  request.authenticated = true;
  request.headers.push_back({"Authorization", "Bearer secret"});
  request.url = server.origin() + "/same";
  auto same = http::send(request);
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->body, "final");

  request.url = server.origin() + "/away";
  auto away = http::send(request);
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().code, http::kErrorRedirectRefused);
  // The refusal must come before the other origin is contacted; an error reported after the hop
  // would already have sent the request there.
  EXPECT_TRUE(other.requests().empty());

  // Without credentials the same redirect is followed.
  request.authenticated = false;
  // The request object is reused, so its Authorization header has to go along with the flag.
  request.headers.clear();
  auto followed = http::send(request);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->body, "elsewhere");
}

// A server that sends part of a body and then goes quiet.
void stall_after_some_bytes(const HttpRequestSeen&, HttpConnection& c) {
  // The head promises 1000 bytes and 10 follow, so the client is left waiting for the other 990
  // and cannot take the reply as finished.
  c.send_head(200, {{"Content-Length", "1000"}});
  c.send(std::string(10, 'x'));
  c.wait_for_close();
}

TEST(HttpClient, CancelReachesAStalledTransfer) {
  LocalHttpServer server(stall_after_some_bytes);
  std::atomic<bool> cancel{false};
  // Both atomics are shared between the canceller thread and the callbacks: one counts bytes for
  // the canceller, the other carries its answer back.
  std::atomic<size_t> received{0};
  http::StreamCallbacks callbacks;
  callbacks.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  callbacks.is_cancelled = [&] { return cancel.load(); };
  // The flag is raised after the first bytes have arrived, so the cancel lands in a transfer that
  // is under way and has gone quiet, not in the connection phase.
  std::thread canceller([&] {
    while (received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  http::Request request;
  request.url = server.origin() + "/slow";
  auto result = http::send_streaming(request, callbacks);
  // Joined before any ASSERT, because a failing ASSERT returns from the test and destroying a
  // joinable std::thread ends the process.
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, http::kErrorCancelled);
  EXPECT_EQ(received.load(), 10u);
}

TEST(HttpClient, LowSpeedLimitEndsAStalledTransferAsTimedOut) {
  LocalHttpServer server(stall_after_some_bytes);
  http::Request request;
  request.url = server.origin() + "/slow";
  // Ten bytes and then silence is far below 100,000 bytes per second, so the limit trips once the
  // slow spell has lasted the one second set below.
  request.low_speed_bytes_per_second = 100'000;
  request.low_speed_time = std::chrono::seconds(1);
  auto result = http::send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, http::kErrorTimeout);
}

TEST(HttpClient, ReceiverCanStopAtTheHead) {
  LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& c) { test_support::respond(c, 404, {}, "nope"); });
  http::StreamCallbacks callbacks;
  long seen = 0;
  bool body_seen = false;
  callbacks.on_head = [&](const http::ResponseHead& head) {
    seen = head.status;
    // Returning false from on_head ends the transfer with kErrorStopped, a code of its own that
    // callers can tell from a network failure.
    return false;
  };
  // The assignment yields true, so this notes the call and also asks for more.
  callbacks.on_body = [&](std::string_view) { return body_seen = true; };
  http::Request request;
  request.url = server.origin() + "/missing";
  auto result = http::send_streaming(request, callbacks);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, http::kErrorStopped);
  EXPECT_EQ(seen, 404);
  EXPECT_FALSE(body_seen);
}

TEST(HttpClient, ConnectionFailureIsAnError) {
  int port;
  {
    // The server lives just long enough to lend its port number; once the scope ends, the
    // connection is expected to fail. No request reaches it, so it gets no handler.
    LocalHttpServer server(nullptr);
    port = server.port();
  }
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto result = http::send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
}

// A reply past the caller's cap ends the request with kErrorTooLarge, whether its head
// states the size or the body simply goes on; a reply of exactly the cap is whole.
TEST(HttpClient, BodyCapEndsLongerReplies) {
  LocalHttpServer server([](const HttpRequestSeen& r, HttpConnection& c) {
    if (r.target == "/stated") {
      // One byte past the cap of 1000, the smallest reply that has to be refused.
      test_support::respond(c, 200, {}, std::string(1001, 'x'));
    } else if (r.target == "/exact") {
      test_support::respond(c, 200, {}, std::string(1000, 'x'));
    } else {
      // No length: a body that never ends.
      c.send_head(200, {});
      c.send_until_closed(std::string(4096, 'y'), 64ull << 20);
    }
  });
  struct Case {
    const char* target;
    // With no value the request carries no cap of its own, and kDefaultMaxBodyBytes applies.
    std::optional<uint64_t> cap;
    bool whole;
  };
  const Case cases[] = {
      {"/stated", 1000, false}, {"/exact", 1000, true}, {"/endless", 1000, false}, {"/endless", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::Request request;
    request.url = server.origin() + c.target;
    request.max_body_bytes = c.cap;
    auto response = http::send(request);
    if (c.whole) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body.size(), 1000u);
      continue;
    }
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code, http::kErrorTooLarge);
    // The message has to name the cap that was in force: 1000 where the case sets one, the default
    // for the case without.
    EXPECT_NE(response.error().message.find(std::to_string(c.cap.value_or(http::kDefaultMaxBodyBytes))),
              std::string::npos)
        << response.error().message;
  }

  // A streaming receiver never sees a byte past the cap.
  uint64_t received = 0;
  http::StreamCallbacks callbacks;
  callbacks.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  http::Request request;
  request.url = server.origin() + "/endless";
  request.max_body_bytes = 100'000;
  auto streamed = http::send_streaming(request, callbacks);
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().code, http::kErrorTooLarge);
  // An upper bound and not an equality, as the test leaves open how much of the piece that crosses
  // the cap is handed over.
  EXPECT_LE(received, 100'000u);
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(416), "Range Not Satisfiable");
  // A status without a known phrase gives empty text, not an error.
  EXPECT_EQ(http::reason_phrase(599), "");
}

}  // namespace
}  // namespace quillora
