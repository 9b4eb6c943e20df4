/*
 * Serves HTTP on the loopback address: one thread accepts connections, and a worker thread for
 * each reads a single request, records it and passes it to the test's handler with an
 * HttpConnection to answer on. The waits for input are polls of 20 ms, so the shared stopping_
 * flag is noticed soon. mutex_ guards the handler, the recorded requests, the workers and the open
 * descriptors. Stopping ends the acceptor first, then wakes the workers and joins them.
 */
#include "test_support/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quillora::test_support {
namespace {

// The sizes are compared first because std::equal reads as many characters from b as a holds. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives nothing unless the first line is complete and holds two spaces. For "GET /a HTTP/1.1" the
// spaces are at 3 and 6, so the method is "GET" and the target the 2 characters from 4, "/a".
std::optional<HttpRequestSeen> parse_request(const std::string& text) {
  size_t line_end = text.find("\r\n");
  if (line_end == std::string::npos) return std::nullopt;
  HttpRequestSeen request;
  std::string first = text.substr(0, line_end);
  size_t a = first.find(' ');
  size_t b = first.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return std::nullopt;
  request.method = first.substr(0, a);
  request.target = first.substr(a + 1, b - a - 1);
  size_t pos = line_end + 2;
  while (true) {
    size_t end = text.find("\r\n", pos);
    // A line end right at pos is the empty line that closes the headers.
    if (end == std::string::npos || end == pos) break;
    std::string line = text.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // A value of spaces alone becomes empty, since erasing up to npos removes everything.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpRequestSeen::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the whole test process. A short write is normal, so the loop goes on with the remainder.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConnection::send_head(int status, const HeaderPairs& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return send(head);
}

uint64_t HttpConnection::send_until_closed(std::string_view chunk, uint64_t cap) {
  uint64_t sent = 0;
  // An empty chunk would never raise the count, so it ends the loop at once. With a chunk of 4
  // bytes and a cap of 10, the pieces are 4, 4 and 2.
  while (!chunk.empty() && sent < cap && !stopping_.load()) {
    std::string_view piece = chunk.substr(0, static_cast<size_t>(std::min<uint64_t>(chunk.size(), cap - sent)));
    if (!send(piece)) break;
    sent += piece.size();
  }
  return sent;
}

void HttpConnection::wait_for_close(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stopping_.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 20) > 0) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
      char c;
      // Peeking leaves request bytes in place for a later read; a result of 0 means the peer has
      // finished sending.
      if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
    }
  }
}

LocalHttpServer::LocalHttpServer(HttpHandler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    // The destructor does not run when the constructor throws, so the socket is closed here first.
    throw std::runtime_error("bind or listen failed");
  }
  // Port 0 let the system choose, so the real port is read back. The thread starts last, when the
  // members it uses are set.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop().
  if (stopping_.exchange(true)) return;
  // Once the acceptor has ended, no new worker or descriptor can appear behind the lists taken
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting down wakes a worker blocked on its socket but leaves the closing to that worker.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, because each worker takes mutex_ before it ends and would otherwise
  // wait for ever.
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

std::vector<HttpRequestSeen> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::set_handler(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LocalHttpServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalHttpServer::serve(int fd) {
  std::string text;
  char buffer[4096];
  // A read may bring more than the headers; what follows the blank line becomes the start of the
  // body below.
  while (text.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  auto request = parse_request(text);
  if (request) {
    // The body a Content-Length announces; a client waiting for "100 Continue" gets it.
    size_t length = 0;
    if (auto stated = request->header("content-length")) length = std::strtoull(stated->c_str(), nullptr, 10);
    if (length > 0) {
      if (auto expect = request->header("expect"); expect && iequals(*expect, "100-continue")) {
        // Sent before the body is read, since such a client may hold the body back until it sees
        // this.
        HttpConnection(fd, stopping_).send("HTTP/1.1 100 Continue\r\n\r\n");
      }
      request->body = text.substr(text.find("\r\n\r\n") + 4);
      // If 4 of 10 announced bytes came with the headers, this waits for the other 6, or until the
      // peer closes or the server stops.
      while (request->body.size() < length && !stopping_.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request->body.append(buffer, static_cast<size_t>(n));
      }
    }
    HttpHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a test that has its answer also finds the request in
      // requests(). The handler is copied and called unlocked, so it may itself call requests() or
      // set_handler().
      requests_.push_back(*request);
      handler = handler_;
    }
    HttpConnection connection(fd, stopping_);
    if (handler) handler(*request, connection);
  }
  // Closing and unlisting happen under one lock, so stop() cannot shut down a number the system
  // has since given to another descriptor.
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}

void respond(HttpConnection& connection, int status, HeaderPairs headers, std::string_view body) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  if (connection.send_head(status, headers)) connection.send(body);
}

}  // namespace quillora::test_support
