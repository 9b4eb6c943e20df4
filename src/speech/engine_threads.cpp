/*
 * Works out how many threads a model's pool gets and whether they spin between operators, from the
 * process's CPU affinity and the kernel's per-CPU tick counters. A measurement reads /proc/stat
 * twice around a sleep, parses both texts, and turns the differences into a number of idle cores,
 * crediting the process's own CPU time as idle. The spin decision compares that number with the
 * pool size, and a missing measurement counts as a no. Parsing, arithmetic and decision work
 * purely on their arguments, so they give the same answer for the same readings.
 */
#include "speech/engine_threads.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace quillora::speech {

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread, so this reads that thread's mask.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  // A mask wider than cpu_set_t (over 1024 processors) fails here; the machine's count
  // is the best left then.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int fitted_intra_op_threads(int cores) {
  return std::clamp(cores, 1, kMaxIntraOpThreads);
}

// One malformed CPU line voids the whole text, so a damaged reading is not taken for a machine
// with fewer CPUs.
std::optional<std::vector<CpuTicks>> parse_cpu_ticks(std::string_view text) {
  // "cpu3 4604 0 1488 81474 46 0 3752 270 0 0": user, nice, system, idle, iowait, irq,
  // softirq, steal, then guest and guest_nice, which user and nice already hold.
  constexpr size_t kCounted = 8;
  std::vector<CpuTicks> cpus;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // The summed line has a space as its fourth character, so the digit test drops it. The length
    // test has to come before line[3] is read.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    const char* p = line.data() + 3;
    const char* end = line.data() + line.size();
    CpuTicks ticks;
    auto [after_cpu, cpu_error] = std::from_chars(p, end, ticks.cpu);
    if (cpu_error != std::errc() || after_cpu == end || *after_cpu != ' ') return std::nullopt;
    p = after_cpu;
    uint64_t fields[kCounted] = {};
    size_t count = 0;
    while (count < kCounted) {
      while (p < end && *p == ' ') ++p;
      if (p == end) break;
      auto [next, error] = std::from_chars(p, end, fields[count]);
      if (error != std::errc() || (next != end && *next != ' ')) return std::nullopt;
      p = next;
      ++count;
    }
    if (count < 4) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      // Compares with the room left before adding, because unsigned addition would wrap silently.
      if (fields[i] > UINT64_MAX - ticks.total) return std::nullopt;
      ticks.total += fields[i];
    }
    // For the sample line above, idle is 81474 + 46 = 81520 of a total of 91634.
    ticks.idle = fields[3] + (count > 4 ? fields[4] : 0);  // within the total, so no overflow
    for (const auto& seen : cpus) {
      if (seen.cpu == ticks.cpu) return std::nullopt;
    }
    cpus.push_back(ticks);
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

std::optional<IdleCores> idle_cores_between(const std::vector<CpuTicks>& before, const std::vector<CpuTicks>& after,
                                            const cpu_set_t& mask, double own_ticks) {
  int cores = 0;
  double idle = 0.0;
  double total = 0.0;
  for (const auto& now : after) {
    if (now.cpu < 0 || now.cpu >= CPU_SETSIZE || !CPU_ISSET(now.cpu, &mask)) continue;
    const auto then = std::find_if(before.begin(), before.end(), [&](const CpuTicks& t) { return t.cpu == now.cpu; });
    // A CPU whose counters went back was taken offline and back between the readings.
    if (then == before.end() || now.total < then->total) continue;
    // The check above keeps this unsigned difference from wrapping. The idle counters are
    // converted to double before subtracting, so a step back shows as a negative number and is
    // clamped to zero.
    const double spent = static_cast<double>(now.total - then->total);
    // The kernel's I/O wait can step back a little; the idle share stays within the time.
    const double rested = std::clamp(static_cast<double>(now.idle) - static_cast<double>(then->idle), 0.0, spent);
    ++cores;
    idle += rested;
    total += spent;
  }
  if (cores == 0 || total <= 0.0) return std::nullopt;
  // Average ticks per counted CPU, which turns ticks into cores. Four CPUs with 10 ticks each, 22
  // of them idle and 8 our own, give (22 + 8) / 10 = 3.0 cores.
  const double per_core = total / cores;
  // NaN would pass through both std::max and the clamp below, so it is replaced first.
  const double own = std::isfinite(own_ticks) ? std::max(own_ticks, 0.0) : 0.0;
  return IdleCores{cores, std::clamp((idle + own) / per_core, 0.0, static_cast<double>(cores)), 0.0};
}

namespace {

std::optional<std::vector<CpuTicks>> read_cpu_ticks() {
  std::ifstream file("/proc/stat");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return parse_cpu_ticks(text.str());
}

// Sums the CPU time of all the process's threads, so it can grow faster than the wall clock.
double own_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

std::optional<IdleCores> idle_cores_now(int window_ms) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  // Taken before the first counters and again after the second, so it covers the whole tick
  // window; the small excess is held back by the clamp in idle_cores_between.
  const double own_before = own_cpu_ms();
  const auto before = read_cpu_ticks();
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(window_ms, 1)));
  const auto after = read_cpu_ticks();
  const double own_ms = own_cpu_ms() - own_before;
  if (!after) return std::nullopt;
  // At 100 ticks a second this is 0.1, so 80 ms of own time become 8 ticks.
  const double ticks_per_ms = static_cast<double>(sysconf(_SC_CLK_TCK)) / 1000.0;
  auto idle = idle_cores_between(*before, *after, mask, own_ms * ticks_per_ms);
  // The time that really passed, file reads included, not the wait asked for.
  if (idle) idle->window_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return idle;
}

bool idle_decides_spinning(int cores, int pool_threads) { return pool_threads > 1 && cores > pool_threads; }

bool spinning_pays(int cores, int pool_threads, const std::optional<IdleCores>& idle) {
  if (!idle_decides_spinning(cores, pool_threads) || !idle) return false;
  // The extra one leaves a core to the rest of the machine: a pool of 4 on 8 cores spins at 5.0
  // idle cores, not at 4.9.
  return std::min(static_cast<double>(cores), idle->idle) >= pool_threads + 1;
}

std::string EngineThreads::describe() const {
  std::string why;
  if (idle) why = fmt::format(" ({:.1f} of {} cores idle over {:.0f} ms)", idle->idle, idle->cores, idle->window_ms);
  return fmt::format("{} intra-op thread{} for the mel features and the encoder, {} for the decoder, on {} usable "
                     "core{}; pool threads {} between operators{}",
                     front_end_threads, front_end_threads == 1 ? "" : "s", decoder_threads, usable_cores,
                     usable_cores == 1 ? "" : "s",
                     spin_us ? fmt::format("spin up to {} us", *spin_us) : std::string("sleep"), why);
}

}  // namespace quillora::speech
