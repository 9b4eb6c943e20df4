#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

// One running instance per user. The first launch takes a lock in a per-user folder
// under $XDG_RUNTIME_DIR (created 0700; its owner and mode are checked every time) and
// listens on a Unix socket there; a later launch hands its argument list and working
// directory to it as one size-capped JSON message and ends. Peers of another user are
// refused by their socket credentials.
namespace quillora::framework {

inline constexpr size_t kSecondInstanceMessageLimit = 64 * 1024;

struct SecondInstance {
  std::vector<std::string> args;  // the second launch's full list, program path first
  std::string cwd;
};

// The message as it travels, and its reader (outside input: a peer's bytes).
std::string encode_second_instance(const SecondInstance& launch);
Result<SecondInstance> decode_second_instance(std::string_view bytes);

// $XDG_RUNTIME_DIR/<identifier>; none when $XDG_RUNTIME_DIR is unset or not absolute.
std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier);

// Creates the folder when missing (mode 0700) and checks it: a real folder, not a link,
// owned by this user, with no rights for group or others.
Status prepare_private_folder(const std::filesystem::path& folder);

class SingleInstance {
 public:
  using Handler = std::function<void(SecondInstance)>;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts delivering second launches to `handler`, on the listener's own thread.
  void listen(Handler handler);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend struct SingleInstanceClaim;
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread listener_;
};

// The outcome of a launch's claim: this process is the first (it holds the instance), or
// another process holds the lock: its arguments went to the running one and it should end
// with status 0, or that one did not take them (`unanswered`).
struct SingleInstanceClaim {
  std::unique_ptr<SingleInstance> instance;  // none: another process holds the lock
  // The first instance holds the lock but has no socket: later launches cannot reach it.
  std::optional<std::string> warning;
  // Another process holds the lock and did not take the launch: why.
  std::optional<std::string> unanswered;
  static Result<SingleInstanceClaim> claim(const std::filesystem::path& folder, const SecondInstance& launch,
                                           std::chrono::milliseconds connect_wait = std::chrono::milliseconds(3000));
};

}  // namespace quillora::framework
