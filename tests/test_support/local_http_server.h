#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::test_support {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestSeen {
  std::string method;
  std::string target;
  HeaderPairs headers;
  // The body a Content-Length announced (read whole before the handler runs); empty
  // without one.
  std::string body;
  // The first header of that name, ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// One accepted connection, answered by the test's handler. The server closes it after
// the handler returns.
class HttpConnection {
 public:
  HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Raw bytes; false once the peer has gone.
  bool send(std::string_view bytes);
  // "HTTP/1.1 <status> <reason>" with the headers and "Connection: close".
  bool send_head(int status, const HeaderPairs& headers);
  // Sends `chunk` again and again until the peer hangs up, the server stops, or `cap`
  // bytes went out (so a client that never stops cannot keep a test running); answers
  // the bytes sent. With a head that states no length this is a body that never ends.
  uint64_t send_until_closed(std::string_view chunk, uint64_t cap);
  // Blocks until the peer closes the connection, the server stops, or `limit` passes.
  void wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

using HttpHandler = std::function<void(const HttpRequestSeen&, HttpConnection&)>;

// A plain HTTP/1.1 server on 127.0.0.1 with a port of the system's choice, for tests.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(HttpHandler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequestSeen> requests() const;
  void set_handler(HttpHandler handler);
  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  HttpHandler handler_;
  std::vector<HttpRequestSeen> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// Sends a whole response with its Content-Length.
void respond(HttpConnection& connection, int status, HeaderPairs headers, std::string_view body);

}  // namespace quillora::test_support
