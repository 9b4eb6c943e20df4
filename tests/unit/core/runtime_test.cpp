#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/async_runtime.h"
#include "core/executor.h"

namespace quillora {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, TasksAndBlockingWorkRunOnTheirPoolsConcurrently) {
  AsyncRuntime runtime({.worker_threads = 2, .blocking_threads = 4});
  EXPECT_EQ(runtime.worker_threads(), 2u);
  // Four blocking jobs that each wait for all four to have started: only possible when
  // the blocking pool really runs them side by side.
  std::atomic<int> started{0};
  std::vector<std::future<int>> jobs;
  for (int i = 0; i < 4; ++i)
    jobs.push_back(runtime.submit_blocking([&started, i] {
      ++started;
      while (started.load() < 4) std::this_thread::yield();
      return i;
    }));
  int sum = 0;
  for (auto& j : jobs) sum += j.get();
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(runtime.submit([] { return std::string("done"); }).get(), "done");
}

size_t threads_of_this_process() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The program makes its runtime at start and may not use its pools for a long while:
// their threads start with their first work, not with the runtime.
TEST(AsyncRuntime, PoolsStartTheirThreadsWithTheirFirstWork) {
  // ThreadSanitizer starts a thread of its own with the process's first thread: one made
  // and joined here first leaves it in the count before.
  std::thread([] {}).join();
  const size_t before = threads_of_this_process();
  AsyncRuntime runtime({.worker_threads = 3, .blocking_threads = 5});
  EXPECT_EQ(threads_of_this_process(), before);
  EXPECT_EQ(runtime.submit_blocking([] { return 7; }).get(), 7);
  EXPECT_EQ(threads_of_this_process(), before + 5);
  EXPECT_EQ(runtime.submit([] { return 8; }).get(), 8);
  EXPECT_EQ(threads_of_this_process(), before + 8);
  runtime.shutdown();
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(AsyncRuntime, TimersFireOnceAndCancelledTimersNever) {
  AsyncRuntime runtime({.worker_threads = 2});
  std::promise<void> fired;
  std::atomic<int> fire_count{0}, cancelled_count{0};
  runtime.run_after(10ms, [&] {
    ++fire_count;
    fired.set_value();
  });
  auto cancelled = runtime.run_after(50ms, [&] { ++cancelled_count; });
  cancelled->cancel();
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  // Let the cancelled timer's deadline pass.
  std::promise<void> later;
  runtime.run_after(120ms, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(fire_count, 1);
  EXPECT_EQ(cancelled_count, 0);
}

TEST(AsyncRuntime, ShutdownDropsWorkThatHasNotStartedAndTimersThatHaveNotFired) {
  std::atomic<bool> timer_fired{false};
  std::atomic<int> ran{0};
  {
    AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
    runtime.run_after(10s, [&] { timer_fired = true; });
    std::promise<void> block;
    auto gate = block.get_future().share();
    runtime.spawn([gate, &ran] {
      gate.wait();
      ++ran;
    });
    runtime.spawn([&ran] { ++ran; });  // queued behind the blocked task
    block.set_value();
    runtime.shutdown();
    runtime.spawn([&ran] { ran += 100; });  // after shutdown: refused
  }
  EXPECT_FALSE(timer_fired);
  EXPECT_LT(ran.load(), 100);
}

TEST(ManualExecutor, RunsWorkOnlyWhenAskedIncludingWorkItPosts) {
  ManualExecutor executor;
  std::vector<int> order;
  executor.post([&] {
    order.push_back(1);
    executor.post([&] { order.push_back(3); });
  });
  executor.post([&] { order.push_back(2); });
  EXPECT_EQ(executor.pending(), 2u);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(executor.run_pending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace quillora
