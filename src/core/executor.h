#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillora {

// Somewhere to run work later. Managers take an Executor rather than a thread pool so
// that tests can run the work step by step.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> task) = 0;
};

// Runs posted work only when asked, on the caller's thread.
class ManualExecutor final : public Executor {
 public:
  void post(std::function<void()> task) override;
  // Runs tasks until none is left, including tasks they post. Returns how many ran.
  size_t run_pending();
  // Runs the oldest task, if any.
  bool run_one();
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace quillora
