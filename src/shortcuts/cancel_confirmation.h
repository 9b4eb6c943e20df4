#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace quillora::shortcuts {

inline constexpr std::chrono::milliseconds kCancelConfirmWindow{1500};

// The first press of the cancel shortcut waiting for its confirmation, process-wide.
// The shortcut handler arms and confirms it; every dictation stop and cancel resets it.
class CancelConfirmation {
 public:
  static CancelConfirmation& instance();
  // A counted cancel press at `now`: true when it confirms a pending press younger than
  // 1500 ms (which it clears); otherwise it arms the confirmation and answers false.
  bool press(std::chrono::steady_clock::time_point now);
  void reset();
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> since_;
};

// Forgets a pending first cancel press.
void reset_cancel_confirmation();

}  // namespace quillora::shortcuts
