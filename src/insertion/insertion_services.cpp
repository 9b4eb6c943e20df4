/*
 * Runs delayed work on detached threads and keeps at most one pending clipboard restore, known by
 * its ticket. Taking or claiming a restore empties the slot under the mutex, so its contents are
 * handed out once.
 */
#include "insertion/insertion_services.h"

#include <thread>


namespace quillora::insertion {

// Nothing joins the thread, so the work must own or share whatever it uses.
void ThreadDelayScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::thread([delay, work = std::move(work)] {
    std::this_thread::sleep_for(delay);
    work();
  }).detach();
}

uint64_t ClipboardRestoreState::schedule(framework::ClipboardContents saved) {
  std::lock_guard lock(mutex_);
  // Replaces a restore still pending: after tickets 1 and 2, claim(1) gives nothing.
  pending_.emplace(++next_, std::move(saved));
  return next_;
}

std::optional<framework::ClipboardContents> ClipboardRestoreState::take_pending() {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  framework::ClipboardContents saved = std::move(pending_->second);
  pending_.reset();
  return saved;
}

std::optional<framework::ClipboardContents> ClipboardRestoreState::claim(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (!pending_ || pending_->first != ticket) return std::nullopt;
  framework::ClipboardContents saved = std::move(pending_->second);
  pending_.reset();
  return saved;
}

bool ClipboardRestoreState::is_pending(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  return pending_ && pending_->first == ticket;
}

}  // namespace quillora::insertion
