#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// A small HTTP client over libcurl: one request at a time per call, bodies streamed to a
// callback or collected, time-outs, cancellation that also reaches a stalled transfer.
namespace quillora::http {

// Error codes of failed requests (Error::code); other failures carry no code.
inline constexpr std::string_view kErrorCancelled = "HTTP_CANCELLED";          // is_cancelled said so
inline constexpr std::string_view kErrorTimeout = "HTTP_TIMEOUT";              // a time-out or the low-speed limit
inline constexpr std::string_view kErrorStopped = "HTTP_STOPPED";              // a callback returned false
inline constexpr std::string_view kErrorRedirectRefused = "HTTP_REDIRECT_REFUSED";
inline constexpr std::string_view kErrorTooLarge = "HTTP_BODY_TOO_LARGE";     // past Request::max_body_bytes

// Body caps the callers choose from: a chat or transcription reply, a model list or
// status reply, and what `send` takes when its caller set none.
inline constexpr uint64_t kMaxReplyBytes = 4ull << 20;
inline constexpr uint64_t kMaxListBytes = 1ull << 20;
inline constexpr uint64_t kDefaultMaxBodyBytes = kMaxReplyBytes;

// A header of a request goes out even with an empty value.
struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Redirects followed at most; 0 follows none.
  int max_redirects = 10;
  // A request that carries credentials: its redirects may only stay on the same origin.
  bool authenticated = false;
  std::chrono::milliseconds connect_timeout{30'000};
  // Whole transfer; 0 means none.
  std::chrono::milliseconds total_timeout{0};
  // Ends the transfer as timed out when fewer than this many bytes per second move for
  // low_speed_time; 0 switches it off.
  uint64_t low_speed_bytes_per_second = 0;
  std::chrono::seconds low_speed_time{0};
  // The largest body the caller takes. A response that states a larger one is ended at
  // its head, one that sends more is ended at the byte past it; either way the request
  // fails with kErrorTooLarge. Unset, `send` takes kDefaultMaxBodyBytes and
  // `send_streaming` takes any size (its receiver keeps nothing, or bounds it itself).
  std::optional<uint64_t> max_body_bytes;
};

struct ResponseHead {
  long status = 0;
  // Headers of the final response in arrival order; values without the line end and
  // without the blanks after the colon.
  std::vector<Header> headers;
  // The body size the response states (Content-Length); none when it states none.
  std::optional<uint64_t> content_length;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;
};

struct StreamCallbacks {
  // Called once with the final response's head, before its first body byte (or after the
  // transfer when there is no body). Returning false stops the transfer (kErrorStopped).
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the body as it arrives. Returning false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // Polled while the transfer runs, at least about once a second even when no data
  // moves; true ends it with kErrorCancelled.
  std::function<bool()> is_cancelled;
};

// Sends the request and streams the response; answers the final response's head.
Result<ResponseHead> send_streaming(const Request& request, const StreamCallbacks& callbacks);

// Sends the request and collects the whole body.
Result<Response> send(const Request& request, std::function<bool()> is_cancelled = {});

// The standard reason phrase of a status code ("Not Found" for 404); empty when the
// code has none.
std::string_view reason_phrase(long status);

// The value of a "Range" header asking for everything from `offset` on.
std::string range_from(uint64_t offset);

}  // namespace quillora::http
