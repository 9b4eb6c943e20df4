/*
 * Keeps posted tasks in a mutex-guarded queue and runs them oldest first on the calling thread.
 */
#include "core/executor.h"

namespace quillora {

void ManualExecutor::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

bool ManualExecutor::run_one() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Called with the mutex released, so a task can post more work without deadlocking.
  task();
  return true;
}

size_t ManualExecutor::run_pending() {
  size_t ran = 0;
  while (run_one()) ++ran;
  return ran;
}

size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace quillora
