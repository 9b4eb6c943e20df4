#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rate_gate.h"
#include "core/utf8.h"

namespace quillora::framework {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "quillora_app_lib::single_instance";
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How long a launch waits for the running instance's answer once its message is out.
constexpr auto kAnswerWait = 3000ms;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return fail("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

int remaining_ms(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
  if (deadline <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

// Reads until the peer closes its side, at most `limit` bytes, all before `deadline`;
// false on a timeout, an error or a longer message.
bool read_capped(int fd, std::string& out, size_t limit, Clock::time_point deadline) {
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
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

std::vector<std::filesystem::path> single_instance_folders(std::string_view identifier,
                                                           const std::filesystem::path& system_root) {
  std::vector<std::filesystem::path> folders;
  const std::string name(identifier);
  const std::string uid = std::to_string(getuid());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') folders.push_back(std::filesystem::path(runtime) / name);
  folders.push_back(system_root / "run" / "user" / uid / name);
  folders.push_back(system_root / "tmp" / (name + "-" + uid));
  return folders;
}

Status prepare_private_folder(const std::filesystem::path& folder) {
  // The folder above: ours or the system's, and, when others may write to it, sticky, so
  // that nobody else can rename or remove our folder in it.
  const auto parent = folder.parent_path();
  struct stat above{};
  if (stat(parent.c_str(), &above) != 0) return fail(errno_text(("cannot inspect " + parent.string()).c_str()));
  if (!S_ISDIR(above.st_mode)) return fail("not a folder: " + parent.string());
  if (above.st_uid != getuid() && above.st_uid != 0) return fail("the folder belongs to another user: " + parent.string());
  if ((above.st_mode & 022) != 0 && (above.st_mode & S_ISVTX) == 0)
    return fail("others may write to the folder: " + parent.string());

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
  for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1], lock_fd_, data_lock_fd_})
    if (fd >= 0) close(fd);
}

void SingleInstance::listen(Handler handler) {
  if (listener_.joinable() || wake_fd_[0] < 0 || listen_fd_ < 0) return;
  handler_ = std::move(handler);
  listener_ = std::thread([this] { serve(); });
}

namespace {

// A connected peer of the listener: what it sent so far, and until when it may send.
struct Peer {
  int fd = -1;
  Clock::time_point deadline;
  std::string bytes;
};

}  // namespace

// One thread serves every peer at once: each has kSecondInstancePeerDeadline to send its
// whole message, so a peer that sends nothing (or drips) holds up no other launch. The
// listener's complaints are logged at most once a second, with a count of the ones held
// back, so a flood cannot fill the log.
void SingleInstance::serve() {
  std::vector<Peer> peers;
  RateGate stranger_log(1s), ignored_log(1s);
  auto ignore = [&](Peer& peer, std::string_view why) {
    if (auto held = ignored_log.pass())
      log::warn(kTarget, "Ignored a second-instance message: {}{}", why,
                *held ? fmt::format(" ({} more since the last record)", *held) : std::string());
    close(peer.fd);
    peer.fd = -1;
  };
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({wake_fd_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    int timeout = -1;
    for (const auto& peer : peers) {
      fds.push_back({peer.fd, POLLIN, 0});
      int left = remaining_ms(peer.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;

    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      if (!fds[i + 2].revents) continue;
      char buffer[16384];
      while (peer.fd >= 0) {
        ssize_t n = read(peer.fd, buffer, sizeof(buffer));
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) ignore(peer, errno_text("cannot read"));
          break;
        }
        if (n == 0) {
          auto launch = decode_second_instance(peer.bytes);
          if (!launch) {
            ignore(peer, launch.error().message);
            break;
          }
          // One byte always fits the socket's buffer: the answer never waits for the peer.
          if (send(peer.fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          }
          close(peer.fd);
          peer.fd = -1;
          if (handler_) handler_(std::move(*launch));
          break;
        }
        if (peer.bytes.size() + static_cast<size_t>(n) > kSecondInstanceMessageLimit) {
          ignore(peer, "second-instance message too large");
          break;
        }
        peer.bytes.append(buffer, static_cast<size_t>(n));
      }
    }
    const auto now = Clock::now();
    for (auto& peer : peers)
      if (peer.fd >= 0 && peer.deadline <= now) ignore(peer, "the peer sent no whole message in time");
    std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });

    if (!(fds[1].revents & POLLIN)) continue;
    // A bounded number per round, so that a flood of connections still lets the peers
    // already connected finish.
    for (size_t accepted = 0; accepted < kSecondInstancePeerLimit; ++accepted) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      auto uid = peer_uid(fd);
      if (!uid || *uid != getuid()) {
        if (auto held = stranger_log.pass())
          log::warn(kTarget, "Refused a second-instance connection from another user (uid {}){}",
                    uid ? std::to_string(*uid) : std::string("unknown"),
                    *held ? fmt::format(" ({} more since the last record)", *held) : std::string());
        close(fd);
        continue;
      }
      if (peers.size() >= kSecondInstancePeerLimit) {
        ignore(peers.front(), "too many peers at once; the oldest was let go");
        peers.erase(peers.begin());
      }
      peers.push_back({fd, Clock::now() + kSecondInstancePeerDeadline, {}});
    }
  }
  for (auto& peer : peers) close(peer.fd);
}

namespace {

// The lock file of a folder fit to hold the instance, opened; otherwise why not.
Result<int> open_lock(const std::filesystem::path& folder) {
  if (Status prepared = prepare_private_folder(folder); !prepared) return tl::unexpected(prepared.error());
  if (auto address = socket_address(folder / kSocketName); !address) return tl::unexpected(address.error());
  int fd = open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text("cannot open the instance lock"));
  return fd;
}

}  // namespace

namespace {

constexpr size_t kDataLockTextLimit = 4096;

// The data folder's lock file, opened and locked: the descriptor; -1 when another
// process holds it; an error when the folder cannot hold the file.
Result<int> take_data_lock(const std::filesystem::path& folder) {
  if (Status made = create_private_directories(folder); !made) return tl::unexpected(made.error());
  int fd = open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  int refused = 0;  // why it could not be opened for writing
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // A folder that cannot be written (a read-only mount of it) can still show that an
    // instance holds it: a lock is taken on a descriptor opened for reading too.
    refused = errno;
    fd = open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) errno = refused;
  }
  if (fd < 0) return fail(errno_text("cannot open the data folder's instance lock"));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
    close(fd);
    return fail("the data folder's instance lock is not a file of this user");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (refused == 0) return fd;
    // Nobody holds it, and this instance could not write its own address into it.
    close(fd);
    errno = refused;
    return fail(errno_text("cannot open the data folder's instance lock"));
  }
  const int code = errno;
  close(fd);
  if (code == EWOULDBLOCK) return -1;
  errno = code;
  return fail(errno_text("cannot lock the data folder"));
}

// What the instance holding a data folder wrote into its lock: its socket and display.
struct DataLockText {
  std::filesystem::path socket;
  std::string display;
};

std::string data_lock_text(const std::filesystem::path& socket, std::string_view display) {
  return "socket=" + socket.string() + "\ndisplay=" + std::string(display) + "\n";
}

std::optional<DataLockText> read_data_lock(const std::filesystem::path& folder) {
  int fd = open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text(kDataLockTextLimit, '\0');
  ssize_t n = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid()) n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  DataLockText found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with("socket=")) found.socket = std::string(line.substr(7));
    if (line.starts_with("display=")) found.display = std::string(line.substr(8));
    at = end + 1;
  }
  if (!found.socket.is_absolute() || !socket_address(found.socket)) return std::nullopt;
  // Said to the user: printable ASCII, short.
  if (found.display.size() > 64 ||
      !std::all_of(found.display.begin(), found.display.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
    found.display.clear();
  return found;
}

// Hands the launch to the instance listening at the address `where` gives (asked again
// until it answers or the wait is over): sets `unanswered` when it did not take it.
void hand_over(const std::function<std::optional<sockaddr_un>()>& where, const std::string& message,
               std::chrono::milliseconds connect_wait, SingleInstanceClaim& result) {
  auto deadline = Clock::now() + connect_wait;
  while (true) {
    auto address = where();
    int fd = address ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (address && fd < 0) {
      result.unanswered = errno_text("cannot create a socket");
      return;
    }
    if (fd >= 0) {
      // A connection queued behind a full backlog waits at most as long as the claim.
      timeval limit{static_cast<time_t>(connect_wait.count() / 1000),
                    static_cast<suseconds_t>(connect_wait.count() % 1000 * 1000)};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
        auto uid = peer_uid(fd);
        if (!uid || *uid != getuid()) {
          close(fd);
          result.unanswered = "the running instance belongs to another user";
          return;
        }
        bool sent = write_all(fd, message) && shutdown(fd, SHUT_WR) == 0;
        std::string ack;
        bool answered = sent && read_capped(fd, ack, 16, Clock::now() + kAnswerWait) && ack == "1";
        close(fd);
        if (!answered) result.unanswered = "the running instance did not accept the launch";
        return;
      }
      close(fd);
    }
    if (Clock::now() >= deadline) {
      result.unanswered = address ? errno_text("the running instance does not answer")
                                  : std::string("the running instance has not said where it listens");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

DataFolderClaim SingleInstance::claim_data_folder(const DataFolderLock& data, const SecondInstance& launch,
                                                  std::chrono::milliseconds connect_wait) {
  DataFolderClaim result;
  if (data_lock_fd_ >= 0) return result;
  auto taken = take_data_lock(data.folder);
  if (!taken) {
    result.warning = taken.error().message;
    return result;
  }
  if (*taken >= 0) {
    data_lock_fd_ = *taken;
    const std::string text = data_lock_text(socket_path_, data.display);
    if (ftruncate(data_lock_fd_, 0) != 0 ||
        pwrite(data_lock_fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      result.warning = errno_text("cannot write the data folder's instance lock");
    return result;
  }
  // Held by the instance of another session: that one takes the launch.
  auto found = read_data_lock(data.folder);
  result.elsewhere = found ? found->display : std::string();
  const std::string message = encode_second_instance(launch);
  if (message.size() > kSecondInstanceMessageLimit) {
    result.refused = fmt::format("the launch arguments are too long to hand over ({} bytes; a launch may hand over {})",
                                 message.size(), kSecondInstanceMessageLimit);
    return result;
  }
  SingleInstanceClaim handed;
  hand_over(
      [&]() -> std::optional<sockaddr_un> {
        auto now = read_data_lock(data.folder);
        if (!now) return std::nullopt;
        result.elsewhere = now->display;
        auto at = socket_address(now->socket);
        return at ? std::optional<sockaddr_un>(*at) : std::nullopt;
      },
      message, connect_wait, handed);
  result.unanswered = std::move(handed.unanswered);
  return result;
}

Result<SingleInstanceClaim> SingleInstanceClaim::claim(const std::vector<std::filesystem::path>& folders,
                                                       const SecondInstance& launch,
                                                       std::chrono::milliseconds connect_wait) {
  SingleInstanceClaim result;
  int lock_fd = -1;
  for (const auto& folder : folders) {
    auto opened = open_lock(folder);
    if (opened) {
      lock_fd = *opened;
      result.folder = folder;
      break;
    }
    result.passed_over.push_back(folder.string() + ": " + opened.error().message);
  }
  if (lock_fd < 0) {
    std::string reasons;
    for (const auto& reason : result.passed_over) reasons += (reasons.empty() ? "" : "; ") + reason;
    return fail("no folder can hold the instance lock (" + reasons + ")");
  }
  const auto socket_path = result.folder / kSocketName;
  const sockaddr_un address = *socket_address(socket_path);

  if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // A socket left by an instance that died is taken over. Without a socket this process
    // still holds the lock: later launches then find it held and are told, rather than
    // starting a second instance on the same data.
    unlink(socket_path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      result.warning = errno_text("cannot create the instance socket");
    } else if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0 ||
               chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
      result.warning = errno_text("cannot listen on the instance socket");
      close(fd);
      fd = -1;
    }
    result.instance.reset(new SingleInstance(lock_fd, fd, socket_path));
    return result;
  }
  close(lock_fd);

  // Another instance runs: hand the launch over, or say why not. It may still be
  // starting, so the connection is retried until the wait is over.
  const std::string message = encode_second_instance(launch);
  if (message.size() > kSecondInstanceMessageLimit) {
    result.refused = fmt::format("the launch arguments are too long to hand over ({} bytes; a launch may hand over {})",
                                 message.size(), kSecondInstanceMessageLimit);
    return result;
  }
  hand_over([&] { return std::optional<sockaddr_un>(address); }, message, connect_wait, result);
  return result;
}

}  // namespace quillora::framework
