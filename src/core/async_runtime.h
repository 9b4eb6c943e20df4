#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "core/executor.h"

namespace quillora {

// The program's async runtime: a pool of worker threads for short tasks (async
// commands, HTTP, the dictation task), a larger pool for work that blocks (file and
// model I/O, inference), and timers that fire on the worker pool.
class AsyncRuntime {
 public:
  struct Options {
    unsigned worker_threads = 0;    // 0: one per logical processor
    unsigned blocking_threads = 0;  // 0: four per logical processor, at least 8
  };

  AsyncRuntime();
  explicit AsyncRuntime(Options options);
  ~AsyncRuntime();  // shuts down
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  Executor& tasks();
  Executor& blocking();

  void spawn(std::function<void()> task) { tasks().post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking().post(std::move(task)); }

  // Runs `fn` on the pool and hands back its result.
  template <typename F>
  auto submit(F fn) -> std::future<std::invoke_result_t<F>> {
    return submit_to(tasks(), std::move(fn));
  }
  template <typename F>
  auto submit_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    return submit_to(blocking(), std::move(fn));
  }

  // A timer that runs `fn` on the worker pool after `delay` unless cancelled first.
  class Timer {
   public:
    virtual ~Timer() = default;
    // After cancel() returns, `fn` has either already started or never will.
    virtual void cancel() = 0;
  };
  std::shared_ptr<Timer> run_after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Stops taking work, lets running tasks finish and joins every thread. Queued tasks
  // that have not started are dropped; pending timers never fire.
  void shutdown();

  unsigned worker_threads() const;

 private:
  template <typename F>
  static auto submit_to(Executor& ex, F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    ex.post([task] { (*task)(); });
    return future;
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillora
