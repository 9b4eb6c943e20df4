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

TEST(EngineThreads, ReadsTheKernelsCpuLines) {
  const auto ticks = parse_cpu_ticks(
      "cpu  900 10 200 5000 80 0 30 7 0 0\n"
      "cpu0 100 1 20 400 8 0 3 2 50 0\n"  // guest time is within user time: not added again
      "cpu1 200 2 40 800 16\n"            // an older kernel's five counters
      "cpu7 1 2 3 4\n"                    // no I/O wait column
      "intr 123 4 5\nctxt 99\nbtime 1700000000\nprocs_running 3\n");
  ASSERT_TRUE(ticks);
  ASSERT_EQ(ticks->size(), 3u);
  EXPECT_EQ((*ticks)[0].cpu, 0);
  EXPECT_EQ((*ticks)[0].idle, 408u);
  EXPECT_EQ((*ticks)[0].total, 534u);
  EXPECT_EQ((*ticks)[1].idle, 816u);
  EXPECT_EQ((*ticks)[1].total, 1058u);
  EXPECT_EQ((*ticks)[2].cpu, 7);
  EXPECT_EQ((*ticks)[2].idle, 4u);
  EXPECT_EQ((*ticks)[2].total, 10u);
  EXPECT_EQ(parse_cpu_ticks("cpu3 1 2 3 4")->front().cpu, 3);  // no closing newline
  for (const char* bad : {"", "cpu  1 2 3 4 5\n", "intr 1 2\n", "cpu0 1 2 3\n", "cpu0 1 2 x 4\n", "cpu0 1 2 3 -4\n",
                          "cpu0 1 2 3 4\ncpu0 1 2 3 4\n", "cpux 1 2 3 4\n", "cpu0: 1 2 3 4\n",
                          "cpu0 18446744073709551615 1 0 0\n", "cpu0 1 2 3 99999999999999999999\n",
                          "cpu99999999999 1 2 3 4\n"}) {
    EXPECT_FALSE(parse_cpu_ticks(bad)) << '"' << bad << '"';
  }
}

cpu_set_t mask_of(std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

// Two readings 10 ticks apart on each CPU: the cores of the mask that nothing ran on.
TEST(EngineThreads, CountsTheCoresTheRestOfTheMachineLeftIdle) {
  const std::vector<CpuTicks> before{{0, 100, 1000}, {1, 100, 1000}, {2, 100, 1000}, {3, 100, 1000}};
  struct Case {
    const char* what;
    std::vector<CpuTicks> after;
    cpu_set_t mask;
    double own_ticks;
    std::optional<double> idle;
    int cores;
  };
  for (const auto& c : std::vector<Case>{
           {"all idle", {{0, 110, 1010}, {1, 110, 1010}, {2, 110, 1010}, {3, 110, 1010}}, mask_of({0, 1, 2, 3}), 0,
            4.0, 4},
           {"two busy", {{0, 110, 1010}, {1, 100, 1010}, {2, 110, 1010}, {3, 100, 1010}}, mask_of({0, 1, 2, 3}), 0,
            2.0, 4},
           {"the process's own time is its own", {{0, 110, 1010}, {1, 100, 1010}, {2, 110, 1010}, {3, 105, 1010}},
            mask_of({0, 1, 2, 3}), 15, 4.0, 4},
           {"only the mask's cores", {{0, 100, 1010}, {1, 100, 1010}, {2, 110, 1010}, {3, 110, 1010}}, mask_of({2, 3}),
            0, 2.0, 2},
           {"a CPU the first reading lacks", {{0, 110, 1010}, {5, 10, 20}}, mask_of({0, 5}), 0, 1.0, 1},
           {"a CPU whose counters went back", {{0, 110, 1010}, {1, 1, 2}}, mask_of({0, 1}), 0, 1.0, 1},
           {"I/O wait that stepped back", {{0, 90, 1010}, {1, 130, 1010}}, mask_of({0, 1}), 0, 1.0, 2},
           {"own time past the window", {{0, 100, 1010}}, mask_of({0}), 1e9, 1.0, 1},
           {"no time passed", {{0, 100, 1000}, {1, 100, 1000}}, mask_of({0, 1}), 0, std::nullopt, 0},
           {"no CPU of the mask", {{0, 110, 1010}}, mask_of({9}), 0, std::nullopt, 0},
       }) {
    const auto idle = idle_cores_between(before, c.after, c.mask, c.own_ticks);
    ASSERT_EQ(idle.has_value(), c.idle.has_value()) << c.what;
    if (!idle) continue;
    EXPECT_DOUBLE_EQ(idle->idle, *c.idle) << c.what;
    EXPECT_EQ(idle->cores, c.cores) << c.what;
  }
}

// The kernel's own counters, read twice over a short window, give a figure in range.
TEST(EngineThreads, MeasuresTheIdleCoresOfThisMachine) {
  const auto idle = idle_cores_now(20);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->cores, usable_cores());
  EXPECT_GE(idle->idle, 0.0);
  EXPECT_LE(idle->idle, idle->cores);
  EXPECT_GE(idle->window_ms, 20.0);
}

// Spinning pays only where the pool, its caller and the rest of the machine each have
// idle cores.
TEST(EngineThreads, SpinsOnlyWithIdleCoresToSpare) {
  struct Case {
    int cores;
    int pool;
    std::optional<IdleCores> idle;
    bool spins;
  };
  const IdleCores quiet15{15, 14.8, 100};
  for (const auto& c : std::vector<Case>{
           {1, 1, quiet15, false},                  // one core: no pool to spin
           {2, 2, quiet15, false},                  // the pool fills the process's cores
           {4, 4, quiet15, false},
           {16, 1, IdleCores{16, 16.0, 100}, false},  // a pool of one thread has none to spin
           {16, 4, IdleCores{16, 15.7, 100}, true},
           {15, 4, quiet15, true},
           {5, 4, IdleCores{5, 5.0, 100}, true},    // one core to spare, the machine quiet
           {15, 4, IdleCores{15, 5.0, 100}, true},  // ten busy cores leave the pool and one more
           {15, 4, IdleCores{15, 4.9, 100}, false},
           {15, 4, IdleCores{15, 1.0, 100}, false},  // fourteen of fifteen busy
           {5, 4, IdleCores{13, 9.0, 100}, true},    // more idle than the process's cores
           {5, 4, IdleCores{5, 4.5, 100}, false},
           {16, 4, std::nullopt, false},            // the kernel did not say
       }) {
    EXPECT_EQ(spinning_pays(c.cores, c.pool, c.idle), c.spins)
        << c.cores << " cores, pool of " << c.pool << ", idle " << (c.idle ? c.idle->idle : -1.0);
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

std::optional<IdleCores> quiet_machine() { return IdleCores{usable_cores(), double(usable_cores()), 100}; }
std::optional<IdleCores> busy_machine() { return IdleCores{usable_cores(), 0.5, 100}; }

// On a process with cores to spare, the idle cores decide at load whether the pools spin,
// the choice says on what it was made, and spinning changes no word of the result.
TEST(EngineThreads, TheIdleCoresDecideTheSpinAndTheLogSaysOnWhat) {
  if (usable_cores() < 3) GTEST_SKIP() << "a pool of two with a core to spare needs three";
  struct Case {
    std::optional<IdleCores> (*measure)();
    bool by_idle;
    std::optional<int> set;
    std::optional<int> spin;
    bool logs_idle;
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
    options.spin_by_idle_cores = c.by_idle;
    options.measure_idle_cores = c.measure;
    test_support::LogCapture logs;
    auto engine = ParakeetTdtEngine::load(testing::test_models() / "parakeet", options);
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_EQ((*engine)->threads().spin_us, c.spin);
    EXPECT_EQ((*engine)->threads().idle.has_value(), c.logs_idle);
    const std::string told =
        fmt::format("[speech] 2 intra-op threads for the mel features and the encoder, 2 for the decoder, on {} usable "
                    "cores; pool threads {} between operators{}",
                    usable_cores(), c.spin ? fmt::format("spin up to {} us", *c.spin) : std::string("sleep"),
                    c.logs_idle ? fmt::format(" ({:.1f} of {} cores idle over 100 ms)", c.measure()->idle, usable_cores())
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
