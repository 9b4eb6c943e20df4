#pragma once

#include <atomic>
#include <chrono>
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

// One running instance per user and data folder. The first launch takes a lock in a
// private per-user folder (created 0700; it and its parent are checked every time: see
// single_instance_folders) and listens on a Unix socket there; a later launch hands its
// argument list and working directory to it as one size-capped JSON message and ends.
// Once it is going to run it also locks its data folder, so that a launch in another
// session (another runtime folder) on the same data finds it there and hands over too.
// Peers of another user are refused by their socket credentials; each peer has a short
// deadline and many are served at once, so idle or slow peers hold up nobody.
namespace quillora::framework {

inline constexpr size_t kSecondInstanceMessageLimit = 64 * 1024;

struct SecondInstance {
  std::vector<std::string> args;  // the second launch's full list, program path first
  std::string cwd;
};

// The message as it travels, and its reader (outside input: a peer's bytes).
std::string encode_second_instance(const SecondInstance& launch);
Result<SecondInstance> decode_second_instance(std::string_view bytes);

// A peer has this long, from its connection, to send its whole message.
inline constexpr std::chrono::milliseconds kSecondInstancePeerDeadline{1000};
// Peers served at once; a connection past this many ends the oldest one.
inline constexpr size_t kSecondInstancePeerLimit = 32;

// Where the lock and the socket may live, best first: the session's runtime folder
// ($XDG_RUNTIME_DIR/<identifier>, when set and absolute), the login's runtime folder
// (/run/user/<uid>/<identifier>, which a shell without the variable still shares with
// the user's graphical session), then a folder of our own in the shared temporary folder
// (/tmp/<identifier>-<uid>). `system_root` stands for "/" in the last two (tests).
std::vector<std::filesystem::path> single_instance_folders(std::string_view identifier,
                                                           const std::filesystem::path& system_root = "/");

// Creates the folder when missing (mode 0700) and checks it: a real folder, not a link,
// owned by this user, with no rights for group or others; its parent owned by this user
// or by root, and sticky when others may write to it.
Status prepare_private_folder(const std::filesystem::path& folder);

// The data folder's own lock ("instance.lock" in it): a second session of the same user
// (another display, another runtime folder) finds the instance that runs on these data
// through it. The instance writes its socket and `display` into the lock file.
struct DataFolderLock {
  std::filesystem::path folder;
  std::string display;
};

// What claiming the data folder came to: held by this instance (no `elsewhere`), or held
// by the instance of another session, which was handed the launch (or not: `unanswered`,
// `refused`) and named its display in `elsewhere` (maybe empty).
struct DataFolderClaim {
  std::optional<std::string> elsewhere;
  std::optional<std::string> unanswered;
  std::optional<std::string> refused;
  // The folder cannot hold the lock: why. This instance runs all the same.
  std::optional<std::string> warning;
};

class SingleInstance {
 public:
  using Handler = std::function<void(SecondInstance)>;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts delivering second launches to `handler`, on the listener's own thread.
  void listen(Handler handler);
  // Locks the data folder too (created when missing), once this launch is going to run:
  // an instance of another session on the same data is found there and handed the launch
  // instead; this instance must then end.
  DataFolderClaim claim_data_folder(const DataFolderLock& data, const SecondInstance& launch,
                                    std::chrono::milliseconds connect_wait = std::chrono::milliseconds(3000));
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend struct SingleInstanceClaim;
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_ = -1;
  int data_lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread listener_;
};

// The outcome of a launch's claim: this process is the first (it holds the instance), or
// another process holds the lock: its arguments went to the running one and it should end
// with status 0, or they did not (`unanswered`, `refused`) and it must end all the same,
// with another status: a second instance never starts beside a running one.
// The claim fails only when no folder could hold the lock at all.
struct SingleInstanceClaim {
  std::unique_ptr<SingleInstance> instance;  // none: another process holds the lock
  std::filesystem::path folder;              // where the lock is
  // Better folders that could not be used, each with its reason.
  std::vector<std::string> passed_over;
  // The first instance holds the lock but has no socket: later launches cannot reach it.
  std::optional<std::string> warning;
  // Another process holds the lock and did not take the launch: why.
  std::optional<std::string> unanswered;
  // Another process holds the lock and the launch was not offered to it: why (the
  // arguments are longer than a message may be).
  std::optional<std::string> refused;
  static Result<SingleInstanceClaim> claim(const std::vector<std::filesystem::path>& folders,
                                           const SecondInstance& launch,
                                           std::chrono::milliseconds connect_wait = std::chrono::milliseconds(3000));
  static Result<SingleInstanceClaim> claim(const std::filesystem::path& folder, const SecondInstance& launch,
                                           std::chrono::milliseconds connect_wait = std::chrono::milliseconds(3000)) {
    return claim(std::vector<std::filesystem::path>{folder}, launch, connect_wait);
  }
};

}  // namespace quillora::framework
