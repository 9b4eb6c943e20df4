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
#include "core/utf8.h"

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

namespace {

// A text travels as a JSON string when it is UTF-8; other bytes (a file name in another
// encoding, say) travel as {"hex": "..."} so that they arrive unchanged.
Json text_value(const std::string& text) {
  if (is_valid_utf8(text)) return text;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (unsigned char byte : text) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return Json{{"hex", hex}};
}

std::optional<std::string> read_text_value(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto hex = value.find("hex");
  if (hex == value.end() || !hex->is_string()) return std::nullopt;
  const std::string& digits = hex->get_ref<const std::string&>();
  if (digits.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = nibble(digits[i]), low = nibble(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace

std::string encode_second_instance(const SecondInstance& launch) {
  Json json = Json::object();
  Json args = Json::array();
  for (const auto& arg : launch.args) args.push_back(text_value(arg));
  json["args"] = std::move(args);
  json["cwd"] = text_value(launch.cwd);
  return json.dump();
}

Result<SecondInstance> decode_second_instance(std::string_view bytes) {
  if (bytes.size() > kSecondInstanceMessageLimit) return fail("second-instance message too large");
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return fail("second-instance message is not a JSON object");
  const Json& json = *parsed;
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end())
    return fail("second-instance message lacks args or cwd");
  SecondInstance launch;
  for (const auto& arg : *args) {
    auto text = read_text_value(arg);
    if (!text) return fail("second-instance argument is not a text");
    launch.args.push_back(std::move(*text));
  }
  auto folder = read_text_value(*cwd);
  if (!folder) return fail("second-instance message lacks args or cwd");
  launch.cwd = std::move(*folder);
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
  if (listen_fd_ >= 0) unlink(socket_path_.c_str());
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1], lock_fd_})
    if (fd >= 0) close(fd);
}

void SingleInstance::listen(Handler handler) {
  if (listener_.joinable() || wake_fd_[0] < 0 || listen_fd_ < 0) return;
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
    // Without a socket this process still holds the lock: later launches then find it
    // held and are told, rather than starting a second instance on the same data.
    SingleInstanceClaim result;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      result.warning = errno_text("cannot create the instance socket");
    } else if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
               chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
      result.warning = errno_text("cannot listen on the instance socket");
      close(fd);
      fd = -1;
    }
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
      SingleInstanceClaim handed;
      if (!answered) handed.unanswered = "the running instance did not accept the launch";
      return handed;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      SingleInstanceClaim held;
      held.unanswered = errno_text("the running instance does not answer");
      return held;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quillora::framework
