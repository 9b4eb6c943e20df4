/*
 * Runs tasks on two thread pools, one for short work and one for blocking work, and fires timers
 * on the first. Each pool is created on first use and reached through an executor that drops tasks
 * once a shared stop flag is set. Shutdown sets that flag before it stops and joins the pools, and
 * the destructor runs it too.
 */
#include "core/async_runtime.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace quillora {

namespace {
// A thread pool whose threads start with its first work: a resident program that never
// runs blocking work, or not yet, keeps no idle threads for it.
class LazyPool {
 public:
  explicit LazyPool(unsigned threads) : threads_(threads) {}
  // The reference outlives the lock because the pool, once made, is kept until the LazyPool is
  // destroyed.
  asio::thread_pool& get() {
    std::lock_guard lock(mutex_);
    if (!pool_) pool_ = std::make_unique<asio::thread_pool>(threads_);
    return *pool_;
  }
  // Stops and joins the threads, if they were ever started.
  void stop_and_join() {
    // Joined outside the lock: a running task that calls get() would otherwise wait for the mutex
    // while join waits for the task.
    asio::thread_pool* pool = nullptr;
    {
      std::lock_guard lock(mutex_);
      pool = pool_.get();
    }
    if (!pool) return;
    // Without the stop, join would wait for the queued work as well.
    pool->stop();
    pool->join();
  }

 private:
  const unsigned threads_;
  std::mutex mutex_;
  std::unique_ptr<asio::thread_pool> pool_;
};

class PoolExecutor final : public Executor {
 public:
  explicit PoolExecutor(LazyPool& pool, const std::atomic<bool>& stopped) : pool_(pool), stopped_(stopped) {}
  void post(std::function<void()> task) override {
    // The task is dropped silently. If it came from submit, its future reports a broken promise.
    if (stopped_.load()) return;
    asio::post(pool_.get(), std::move(task));
  }

 private:
  LazyPool& pool_;
  const std::atomic<bool>& stopped_;
};

class AsioTimer final : public AsyncRuntime::Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  explicit AsioTimer(asio::thread_pool& pool) : strand_(asio::make_strand(pool)), timer_(strand_) {}

  void start(std::chrono::milliseconds delay, std::function<void()> fn) {
    timer_.expires_after(delay);
    // The handler holds a shared pointer, so the timer still fires after the caller lets go of its
    // handle.
    timer_.async_wait([self = shared_from_this(), fn = std::move(fn)](const std::error_code& ec) {
      if (ec) return;
      std::unique_lock lock(self->mutex_);
      // Needed besides the error code: the expiry may already be queued when cancel() is called.
      if (self->cancelled_) return;
      self->fired_ = true;
      // Released before the call so that fn may call cancel() on its own timer without deadlock.
      lock.unlock();
      fn();
    });
  }

  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || fired_) return;
      cancelled_ = true;
    }
    // The timer object belongs to its strand; cancel it there.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  asio::strand<asio::thread_pool::executor_type> strand_;
  asio::steady_timer timer_;
  std::mutex mutex_;
  bool cancelled_ = false;
  bool fired_ = false;
};
}  // namespace

// The pools and the flag are declared before the executors, which keep references to them.
struct AsyncRuntime::Impl {
  unsigned worker_count;
  LazyPool workers;
  LazyPool blocking_pool;
  std::atomic<bool> stopped{false};
  PoolExecutor worker_exec{workers, stopped};
  PoolExecutor blocking_exec{blocking_pool, stopped};
  std::once_flag shutdown_once;

  Impl(unsigned w, unsigned b) : worker_count(w), workers(w), blocking_pool(b) {}
};

namespace {
// hardware_concurrency may return 0 when the count is unknown.
unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Options{}) {}

AsyncRuntime::AsyncRuntime(Options options) {
  unsigned workers = options.worker_threads ? options.worker_threads : hardware_threads();
  // With 4 hardware threads this gives 16, with 1 it gives the minimum of 8.
  unsigned blocking = options.blocking_threads ? options.blocking_threads : std::max(8u, 4 * hardware_threads());
  impl_ = std::make_unique<Impl>(workers, blocking);
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

Executor& AsyncRuntime::tasks() { return impl_->worker_exec; }
Executor& AsyncRuntime::blocking() { return impl_->blocking_exec; }
unsigned AsyncRuntime::worker_threads() const { return impl_->worker_count; }

std::shared_ptr<AsyncRuntime::Timer> AsyncRuntime::run_after(std::chrono::milliseconds delay,
                                                             std::function<void()> fn) {
  auto timer = std::make_shared<AsioTimer>(impl_->workers.get());
  if (!impl_->stopped.load()) timer->start(delay, std::move(fn));
  return timer;
}

void AsyncRuntime::shutdown() {
  // A second caller waits until the first has finished, then returns without doing anything.
  std::call_once(impl_->shutdown_once, [this] {
    impl_->stopped.store(true);
    impl_->workers.stop_and_join();
    impl_->blocking_pool.stop_and_join();
  });
}

}  // namespace quillora
