#include "speech/engine_threads.h"

#include <sched.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "speech/parakeet_engine.h"
#include "speech_test_support.h"
#include "test_support/log_capture.h"

namespace quillora::speech {
namespace {

TEST(EngineThreads, FitsTheCoresTheProcessMayUse) {
  struct Case {
    int cores;
    int threads;
  };
  for (const auto& c : std::vector<Case>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {16, 4}, {0, 1}, {-3, 1}})
    EXPECT_EQ(fitted_intra_op_threads(c.cores), c.threads) << c.cores << " cores";
}

TEST(EngineThreads, ReadsTheKernelsLoadLine) {
  const auto load = parse_machine_load("0.51 1.59 2.01 3/236 28891\n", 15);
  ASSERT_TRUE(load);
  EXPECT_DOUBLE_EQ(load->average, 0.51);
  EXPECT_EQ(load->runnable, 3);
  EXPECT_EQ(load->online_cores, 15);
  EXPECT_EQ(parse_machine_load("0.00 0.00 0.00 1/90 7", 0)->online_cores, 1);
  for (const char* bad : {"", "x", "0.5 1.0 2.0", "0.5 1.0 2.0 3 4", "-1.0 0 0 1/2 3", "nan 0 0 1/2 3", "inf 0 0 1/2 3",
                          "0.5 1 2 x/9 3", "0.5 1 2 -2/9 3"}) {
    EXPECT_FALSE(parse_machine_load(bad, 4)) << '"' << bad << '"';
  }
}

// Spinning pays only where the pool and the rest of the machine each have idle cores.
TEST(EngineThreads, SpinsOnlyWithIdleCoresToSpare) {
  struct Case {
    int cores;
    int pool;
    std::optional<MachineLoad> load;
    bool spins;
  };
  const MachineLoad quiet15{15, 0.4, 1};
  for (const auto& c : std::vector<Case>{
           {1, 1, quiet15, false},                  // one core: no pool to spin
           {2, 2, quiet15, false},                  // the pool fills the process's cores
           {4, 4, quiet15, false},
           {16, 1, MachineLoad{16, 0.0, 1}, false},  // a pool of one thread has none to spin
           {16, 4, MachineLoad{16, 0.3, 1}, true},
           {15, 4, quiet15, true},
           {5, 4, quiet15, true},                   // one core to spare, the machine quiet
           {15, 4, MachineLoad{15, 12.0, 13}, false},  // twelve busy cores leave three idle
           {15, 4, MachineLoad{15, 9.9, 1}, true},     // five idle: the pool and one more
           {15, 4, MachineLoad{15, 10.1, 1}, false},
           {15, 4, MachineLoad{15, 0.5, 13}, false},   // load that has just begun
           {5, 4, MachineLoad{15, 11.0, 2}, false},    // the busy cores may be the process's own
           {16, 4, std::nullopt, false},              // the kernel did not say
       }) {
    EXPECT_EQ(spinning_pays(c.cores, c.pool, c.load), c.spins)
        << c.cores << " cores, pool of " << c.pool << ", load " << (c.load ? c.load->average : -1.0) << " / "
        << (c.load ? c.load->runnable : -1);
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

std::optional<MachineLoad> quiet_machine() { return MachineLoad{usable_cores(), 0.0, 1}; }
std::optional<MachineLoad> busy_machine() { return MachineLoad{usable_cores(), double(usable_cores()), 1}; }

// On a process with cores to spare, the load decides at load whether the pools spin, the
// choice says on what load it was made, and spinning changes no word of the result.
TEST(EngineThreads, TheLoadDecidesTheSpinAndTheLogSaysOnWhat) {
  if (usable_cores() < 3) GTEST_SKIP() << "a pool of two with a core to spare needs three";
  struct Case {
    std::optional<MachineLoad> (*read)();
    bool by_load;
    std::optional<int> set;
    std::optional<int> spin;
    bool logs_load;
  };
  std::vector<std::string> texts;
  for (const auto& c : std::vector<Case>{{quiet_machine, true, std::nullopt, kEngineSpinUs, true},
                                         {busy_machine, true, 300, std::nullopt, true},
                                         {busy_machine, false, 300, 300, false},
                                         {quiet_machine, false, std::nullopt, std::nullopt, false}}) {
    auto options = default_engine_options();
    options.runtime.intra_op_threads = 2;
    options.decoder_intra_op_threads = 2;
    options.runtime.intra_op_spin_us = c.set;
    options.spin_by_load = c.by_load;
    options.read_machine_load = c.read;
    test_support::LogCapture logs;
    auto engine = ParakeetTdtEngine::load(testing::test_models() / "parakeet", options);
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_EQ((*engine)->threads().spin_us, c.spin);
    EXPECT_EQ((*engine)->threads().load.has_value(), c.logs_load);
    const std::string told =
        fmt::format("[speech] 2 intra-op threads for the mel features and the encoder, 2 for the decoder, on {} usable "
                    "cores; pool threads {} between operators{}",
                    usable_cores(), c.spin ? fmt::format("spin up to {} us", *c.spin) : std::string("sleep"),
                    c.logs_load ? fmt::format(" (load {:.2f} over the minute, 1 runnable now, on {} online cores)",
                                              c.read()->average, usable_cores())
                                : std::string());
    size_t seen = 0;
    for (const auto& record : logs.messages(log::Level::info)) seen += record == told;
    EXPECT_EQ(seen, 1u) << told;
    std::vector<float> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * i % 977));
    auto recognised = (*engine)->recognize(samples);
    ASSERT_TRUE(recognised) << recognised.error().message;
    texts.push_back(recognised->text);
  }
  for (const auto& text : texts) EXPECT_EQ(text, texts.front());
}

}  // namespace
}  // namespace quillora::speech
