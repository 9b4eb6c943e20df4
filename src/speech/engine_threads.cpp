#include "speech/engine_threads.h"

#include <sched.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace quillora::speech {

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  // A mask wider than cpu_set_t (over 1024 processors) fails here; the machine's count
  // is the best left then.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int fitted_intra_op_threads(int cores) {
  return std::clamp(cores, 1, kMaxIntraOpThreads);
}

double MachineLoad::busy_cores() const { return std::max(average, static_cast<double>(std::max(runnable - 1, 0))); }

std::optional<MachineLoad> parse_machine_load(std::string_view text, int online_cores) {
  // "0.51 1.59 2.01 3/236 28891": averages over 1, 5 and 15 minutes, runnable/all tasks.
  const char* p = text.data();
  const char* end = text.data() + text.size();
  MachineLoad load;
  load.online_cores = std::max(online_cores, 1);
  auto [after_average, average_error] = std::from_chars(p, end, load.average);
  if (average_error != std::errc() || !std::isfinite(load.average) || load.average < 0.0) return std::nullopt;
  p = after_average;
  for (int field = 0; field < 2; ++field) {  // the 5 and 15 minute averages
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
  }
  while (p < end && *p == ' ') ++p;
  auto [after_runnable, runnable_error] = std::from_chars(p, end, load.runnable);
  if (runnable_error != std::errc() || after_runnable == end || *after_runnable != '/' || load.runnable < 0) {
    return std::nullopt;
  }
  return load;
}

std::optional<MachineLoad> machine_load() {
  std::ifstream file("/proc/loadavg");
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  return parse_machine_load(text, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

bool load_decides_spinning(int cores, int pool_threads) { return pool_threads > 1 && cores > pool_threads; }

bool spinning_pays(int cores, int pool_threads, const std::optional<MachineLoad>& load) {
  if (!load_decides_spinning(cores, pool_threads) || !load) return false;
  // The process's own cores may be the busy ones: count the load against them all.
  const double idle = std::min(static_cast<double>(cores), load->online_cores - load->busy_cores());
  return idle >= pool_threads + 1;
}

std::string EngineThreads::describe() const {
  std::string why;
  if (load) {
    why = fmt::format(" (load {:.2f} over the minute, {} runnable now, on {} online cores)", load->average,
                      load->runnable, load->online_cores);
  }
  return fmt::format("{} intra-op thread{} for the mel features and the encoder, {} for the decoder, on {} usable "
                     "core{}; pool threads {} between operators{}",
                     front_end_threads, front_end_threads == 1 ? "" : "s", decoder_threads, usable_cores,
                     usable_cores == 1 ? "" : "s",
                     spin_us ? fmt::format("spin up to {} us", *spin_us) : std::string("sleep"), why);
}

}  // namespace quillora::speech
