/*
 * Keeps the time of a first cancel press under a mutex, so that a second press soon after confirms
 * it and a later one starts afresh.
 */
#include "shortcuts/cancel_confirmation.h"

namespace quillora::shortcuts {

CancelConfirmation& CancelConfirmation::instance() {
  static CancelConfirmation confirmation;
  return confirmation;
}

bool CancelConfirmation::press(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // After a press at 0 ms, one at 1499 ms confirms; one at 1500 ms arms again.
  if (since_ && std::chrono::duration_cast<std::chrono::milliseconds>(now - *since_) < kCancelConfirmWindow) {
    since_.reset();
    return true;
  }
  since_ = now;
  return false;
}

void CancelConfirmation::reset() {
  std::lock_guard lock(mutex_);
  since_.reset();
}

bool CancelConfirmation::pending() const {
  std::lock_guard lock(mutex_);
  return since_.has_value();
}

void reset_cancel_confirmation() { CancelConfirmation::instance().reset(); }

}  // namespace quillora::shortcuts
