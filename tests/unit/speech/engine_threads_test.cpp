#include "speech/engine_threads.h"

#include <sched.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/parakeet_engine.h"
#include "speech_test_support.h"
#include "test_support/log_capture.h"

namespace quillora::speech {
namespace {

TEST(EngineThreads, FitsTheCoresTheProcessMayUse) {
  struct Case {
    int cores;
    int whole_audio;
    int single_step;
  };
  for (const auto& c : std::vector<Case>{
           {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {16, 4, 1}, {0, 1, 1}, {-3, 1, 1}}) {
    EXPECT_EQ(fitted_intra_op_threads(c.cores, ModelWork::whole_audio), c.whole_audio) << c.cores << " cores";
    EXPECT_EQ(fitted_intra_op_threads(c.cores, ModelWork::single_step), c.single_step) << c.cores << " cores";
  }
}

// The CPUs of the process's own mask, at most `n` of them.
cpu_set_t first_cpus(int n) {
  cpu_set_t mine, chosen;
  CPU_ZERO(&mine);
  CPU_ZERO(&chosen);
  sched_getaffinity(0, sizeof(mine), &mine);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return chosen;
}

// Runs `body` on a thread of its own narrowed to `n` CPUs: the test's own threads keep
// their mask.
template <typename Body>
void on_cpus(int n, Body body) {
  std::thread thread([&] {
    const cpu_set_t set = first_cpus(n);
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    body();
  });
  thread.join();
}

// The count follows the affinity a `taskset` or a cpuset gives, not the machine's size.
TEST(EngineThreads, UsableCoresAreTheAffinityNotTheMachine) {
  const int all = usable_cores();
  ASSERT_GE(all, 1);
  on_cpus(1, [] { EXPECT_EQ(usable_cores(), 1); });
  if (all >= 2) on_cpus(2, [] { EXPECT_EQ(usable_cores(), 2); });
}

// A program pinned to one core gets a one-thread encoder that sleeps between operators,
// and the load says so once.
TEST(EngineThreads, TheEngineFitsItsThreadsAtLoadAndSaysSoOnce) {
  on_cpus(1, [] {
    const auto options = default_engine_options();
    EXPECT_EQ(options.runtime.intra_op_threads, 1);
    EXPECT_EQ(options.decoder_intra_op_threads, 1);
    EXPECT_FALSE(options.runtime.intra_op_spin_us);
    test_support::LogCapture logs;
    auto engine = ParakeetTdtEngine::load(testing::test_models() / "parakeet", options);
    ASSERT_TRUE(engine) << engine.error().message;
    size_t told = 0;
    for (const auto& record : logs.messages(log::Level::info))
      told += record == "[speech] 1 intra-op thread for the mel features and the encoder, 1 for the decoder, on 1 "
                        "usable core; pool threads sleep between operators";
    EXPECT_EQ(told, 1u);
  });
}

}  // namespace
}  // namespace quillora::speech
