/*
 * Runs one HTTP request through a fresh libcurl easy handle and turns the outcome into a Result.
 * send_streaming and send both end in perform, which sets the options and blocks in
 * curl_easy_perform while libcurl calls on_header_line, on_body_data and on_progress. Those three
 * share one Transfer: they gather the head, count body bytes and set a flag before they abort.
 * Afterwards perform reads the flags first and libcurl's own code second, because an abort from a
 * callback shows up there only as a general error.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/text.h"

namespace quillora::http {
namespace {

// These objects are freed by libcurl's own functions; the deleters let unique_ptr do it, also on
// the early returns of origin_of and perform.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Global set-up has to be done before the first easy handle; call_once makes concurrent first
// requests wait for the one that runs it.
void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://host:port" of an absolute or relative URL resolved against `base`.
std::optional<std::string> origin_of(const char* base, const std::string& target) {
  // Setting a URL over one already held resolves a relative target against it. With a null base
  // the target must be absolute, or the second set fails and there is no origin.
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  if (base && curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string parts[3];
  const CURLUPart ids[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    // Only the port is asked for with CURLU_DEFAULT_PORT, which fills in the scheme's port when
    // the URL names none. An https URL without a port and the same one with ":443" thus give equal
    // origins.
    if (curl_url_get(url.get(), ids[i], &part, i == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) return std::nullopt;
    parts[i] = part;
    curl_free(part);
  }
  return ascii_lower(parts[0] + "://" + parts[1] + ":" + parts[2]);
}

// State of one perform call, reached by the callbacks through libcurl's user pointer. It borrows
// the handle, request and callbacks, which have to outlive the transfer.
struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  const StreamCallbacks* callbacks = nullptr;
  std::optional<std::string> start_origin;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  bool cancelled = false;
  bool redirect_refused = false;
  std::optional<uint64_t> max_body_bytes;
  bool too_large = false;
  // Body bytes accepted so far. With a cap set this never exceeds max_body_bytes, which the
  // subtraction in on_body_data relies on.
  uint64_t received = 0;
  std::string refused_target;

  // A reply to HEAD may state the length of a body it does not send, so the cap must not judge it.
  bool body_expected() const { return request->method != "HEAD"; }

  bool deliver_head() {
    if (head_delivered) return true;
    // Set before anything can fail, so on_head runs at most once. A later call answers true even
    // if this one refused, so perform has to look at too_large and stopped before it calls again.
    head_delivered = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    // libcurl reports -1 for an unknown length; content_length then stays unset and only the count
    // in on_body_data enforces the cap.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<uint64_t>(length);
    }
    if (max_body_bytes && body_expected() && head.content_length && *head.content_length > *max_body_bytes) {
      too_large = true;
      return false;
    }
    if (callbacks->on_head && !callbacks->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Receives one header line per call, the status line and the closing blank line included.
// Returning n accepts the line; another number ends the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, or the next after a redirect) starts afresh.
    t->head.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  Header header{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
  // A value of nothing but blanks has no first character to keep and is erased whole.
  size_t first = header.value.find_first_not_of(" \t");
  header.value.erase(0, first == std::string::npos ? header.value.size() : first);

  // The redirect is judged as its header arrives, before libcurl can send the credentials on. With
  // max_redirects at 0 nothing is followed, so Location is kept like other headers.
  if (t->request->authenticated && t->request->max_redirects > 0 && ascii_iequal(header.name, "location")) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* effective = nullptr;
      // The effective URL is that of the current hop, the right base for a relative Location. From
      // an https page, "/y" keeps scheme, host and port 443 and passes; the same host over http
      // ends in port 80 and is refused, as is a target that cannot be parsed.
      curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &effective);
      auto target = origin_of(effective, header.value);
      if (!target || target != t->start_origin) {
        t->redirect_refused = true;
        t->refused_target = header.value;
        return 0;
      }
    }
  }
  t->head.headers.push_back(std::move(header));
  return n;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The head goes out before the first body byte. CURL_WRITEFUNC_ERROR is returned rather than 0,
  // since 0 would count as success for an empty piece.
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  // Subtracting avoids a sum that could overflow. With a cap of 10 and 6 received, 4 more bytes
  // pass and 5 fail; the piece that crosses the cap is dropped whole.
  if (t->max_body_bytes && n > *t->max_body_bytes - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (n > 0 && t->callbacks->on_body && !t->callbacks->on_body(std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->callbacks->is_cancelled && t->callbacks->is_cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

Error too_large_error(uint64_t cap) {
  return Error(std::string(kErrorTooLarge), fmt::format("The reply is larger than the {} bytes this request takes", cap));
}

Result<ResponseHead> perform(const Request& request, const StreamCallbacks& callbacks,
                             std::optional<uint64_t> max_body_bytes) {
  ensure_global_init();
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("Failed to create an HTTP client");
  CURL* h = handle.get();

  Transfer transfer;
  transfer.handle = h;
  transfer.request = &request;
  transfer.callbacks = &callbacks;
  transfer.max_body_bytes = max_body_bytes;
  // Working out the origin up front makes a URL that cannot be parsed fail before anything is
  // sent.
  if (request.authenticated) {
    transfer.start_origin = origin_of(nullptr, request.url);
    if (!transfer.start_origin) return fail(fmt::format("Invalid URL: {}", request.url));
  }

  HeaderList headers;
  for (const auto& header : request.headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends the header empty.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    // The call returns the head of the list: a new pointer for the first header, the same one
    // afterwards. On failure the old list is untouched and still owned by headers.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("Failed to build the request headers");
    (void)headers.release();
    // Without the release above, reset would free the old list, which from the second header on is
    // the one next points to.
    headers.reset(next);
  }

  char error_text[CURL_ERROR_SIZE] = {0};
  const bool https = request.url.starts_with("https://") || request.url.starts_with("HTTPS://");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which do not go well with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS once the request started with it.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_bytes_per_second > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  // libcurl keeps only the pointer, so the list must live until the transfer ends.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress reports are off by default; without this on_progress would not run and is_cancelled
  // would not be asked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    if (request.body) {
      // The explicit size lets the body contain zero bytes. The data is not copied, so
      // request.body has to stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    // A body makes libcurl send POST; for a PUT, or a GET with a body, this replaces the word in
    // the request line.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  if (transfer.cancelled) return fail_code(std::string(kErrorCancelled), "Request cancelled");
  if (transfer.redirect_refused) {
    return fail_code(std::string(kErrorRedirectRefused),
                     fmt::format("Refused a redirect of an authenticated request to another host: {}",
                                 transfer.refused_target));
  }
  if (transfer.too_large) return tl::unexpected(too_large_error(*max_body_bytes));
  if (transfer.stopped) return fail_code(std::string(kErrorStopped), "Request stopped by its receiver");
  if (code != CURLE_OK) {
    // The buffer can be empty after a failure; the general text for the code then stands in.
    std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) return fail_code(std::string(kErrorTimeout), text);
    return fail(text);
  }
  // Without a body, as with 204 or HEAD, the head may not have been handed over yet. on_head can
  // still refuse here, which turns a finished transfer into a failure.
  if (!transfer.deliver_head()) {
    if (transfer.too_large) return tl::unexpected(too_large_error(*max_body_bytes));
    return fail_code(std::string(kErrorStopped), "Request stopped by its receiver");
  }
  return transfer.head;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Result<ResponseHead> send_streaming(const Request& request, const StreamCallbacks& callbacks) {
  return perform(request, callbacks, request.max_body_bytes);
}

Result<Response> send(const Request& request, std::function<bool()> is_cancelled) {
  Response response;
  StreamCallbacks callbacks;
  callbacks.on_body = [&](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  callbacks.is_cancelled = std::move(is_cancelled);
  // The cap bounds the memory response.body can take. On failure the pieces collected so far are
  // dropped, so the caller never gets part of a body.
  auto head = perform(request, callbacks, request.max_body_bytes.value_or(kDefaultMaxBodyBytes));
  if (!head) return tl::unexpected(head.error());
  response.head = std::move(*head);
  return response;
}

std::string range_from(uint64_t offset) { return fmt::format("bytes={}-", offset); }

// libcurl has no table of reason phrases; these are the registered ones.
std::string_view reason_phrase(long status) {
  // The phrases are literals, so the views stay valid for the whole run.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace quillora::http
