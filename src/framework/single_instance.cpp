#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/json.h"
#include "core/log.h"

namespace quillora::framework {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::single_instance";
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr int kPeerTimeoutMs = 2000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return fail("single-instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// Reads until the peer closes its side, at most `limit` bytes; false on a timeout, an
// error or a longer message.
bool read_capped(int fd, std::string& out, size_t limit) {
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPeerTimeoutMs) <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string encode_second_instance(const SecondInstance& launch) {
  Json json = Json::object();
  json["args"] = launch.args;
  json["cwd"] = launch.cwd;
  return json.dump();
}

Result<SecondInstance> decode_second_instance(std::string_view bytes) {
  if (bytes.size() > kSecondInstanceMessageLimit) return fail("second-instance message too large");
  Json json = Json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("second-instance message is not a JSON object");
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string())
    return fail("second-instance message lacks args or cwd");
  SecondInstance launch;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return fail("second-instance argument is not a text");
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / std::string(identifier);
}

Status prepare_private_folder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create the instance folder"));
  struct stat info{};
  if (lstat(folder.c_str(), &info) != 0) return fail(errno_text("cannot inspect the instance folder"));
  if (!S_ISDIR(info.st_mode)) return fail("the instance folder is not a folder: " + folder.string());
  if (info.st_uid != getuid()) return fail("the instance folder belongs to another user: " + folder.string());
  if ((info.st_mode & 077) != 0) return fail("the instance folder is open to other users: " + folder.string());
  return ok();
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    char byte = 0;
    if (write(wake_fd_[1], &byte, 1) < 0) {
    }
    listener_.join();
  }
  // The lock is still ours here, so the socket is too.
  unlink(socket_path_.c_str());
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1], lock_fd_})
    if (fd >= 0) close(fd);
}

void SingleInstance::listen(Handler handler) {
  if (listener_.joinable() || wake_fd_[0] < 0) return;
  handler_ = std::move(handler);
  listener_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int peer = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    auto uid = peer_uid(peer);
    if (!uid || *uid != getuid()) {
      log::warn(kTarget, "Refused a second-instance connection from another user (uid {})",
                uid ? std::to_string(*uid) : std::string("unknown"));
      close(peer);
      continue;
    }
    std::string bytes;
    bool complete = read_capped(peer, bytes, kSecondInstanceMessageLimit);
    auto launch = complete ? decode_second_instance(bytes) : Result<SecondInstance>(fail("incomplete message"));
    if (!launch) {
      log::warn(kTarget, "Ignored a second-instance message: {}", launch.error().message);
      close(peer);
      continue;
    }
    write_all(peer, "1");
    close(peer);
    if (handler_) handler_(std::move(*launch));
  }
}

Result<SingleInstanceClaim> SingleInstanceClaim::claim(const std::filesystem::path& folder,
                                                       const SecondInstance& launch,
                                                       std::chrono::milliseconds connect_wait) {
  if (Status prepared = prepare_private_folder(folder); !prepared) return tl::unexpected(prepared.error());
  const auto socket_path = folder / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) return tl::unexpected(address.error());

  int lock_fd = open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open the instance lock"));

  if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // First instance. A socket left by an instance that died is taken over.
    unlink(socket_path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      close(lock_fd);
      return fail(errno_text("cannot create the instance socket"));
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
        chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
      std::string error = errno_text("cannot listen on the instance socket");
      close(fd);
      close(lock_fd);
      return fail(error);
    }
    SingleInstanceClaim result;
    result.instance.reset(new SingleInstance(lock_fd, fd, socket_path));
    return result;
  }
  close(lock_fd);

  // Another instance runs: hand the launch over. It may still be starting, so the
  // connection is retried until the wait is over.
  std::string message = encode_second_instance(launch);
  if (message.size() > kSecondInstanceMessageLimit) return fail("the launch arguments are too long to hand over");
  auto deadline = std::chrono::steady_clock::now() + connect_wait;
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("cannot create a socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      auto uid = peer_uid(fd);
      if (!uid || *uid != getuid()) {
        close(fd);
        return fail("the running instance belongs to another user");
      }
      bool sent = write_all(fd, message) && shutdown(fd, SHUT_WR) == 0;
      std::string ack;
      bool answered = sent && read_capped(fd, ack, 16) && ack == "1";
      close(fd);
      if (!answered) return fail("the running instance did not accept the launch");
      return SingleInstanceClaim{};
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return fail(errno_text("the running instance does not answer"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quillora::framework
