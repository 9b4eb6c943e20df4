/*
 * Holds the running chunked session and its worker's cancel flag in mutex-guarded slots, filled by
 * publish and emptied by take. Since take swaps in an empty value under the lock, only one of
 * several racing callers gets a published item.
 */
#include "dictation/chunking_state.h"

#include "dictation/chunk_records.h"

namespace quillora::dictation {

SessionThread::~SessionThread() {
  if (thread_.joinable()) thread_.detach();
}

void SessionThread::join() {
  std::lock_guard lock(mutex_);
  // A thread cannot join itself, so a call from the session thread returns without waiting and
  // leaves it joinable.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ActiveChunkingHandle::publish(ChunkingSession session) {
  std::optional<ChunkingSession> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(session_, std::move(session));
  }
  // The previous session is released outside the lock.
}

std::optional<ChunkingSession> ActiveChunkingHandle::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(session_, std::nullopt);
}

bool ActiveChunkingHandle::holds_session() const {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

void ActiveWorkerCancelFlag::publish(Flag flag) {
  std::lock_guard lock(mutex_);
  flag_ = std::move(flag);
}

ActiveWorkerCancelFlag::Flag ActiveWorkerCancelFlag::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(flag_, nullptr);
}

bool ActiveWorkerCancelFlag::holds_flag() const {
  std::lock_guard lock(mutex_);
  return flag_ != nullptr;
}

}  // namespace quillora::dictation
