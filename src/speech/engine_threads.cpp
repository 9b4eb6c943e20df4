#include "speech/engine_threads.h"

#include <sched.h>

#include <algorithm>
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

int fitted_intra_op_threads(int cores, ModelWork work) {
  if (work == ModelWork::single_step) return 1;
  return std::clamp(cores, 1, kMaxIntraOpThreads);
}

std::string EngineThreads::describe() const {
  return fmt::format("{} intra-op thread{} for the mel features and the encoder, {} for the decoder, on {} usable "
                     "core{}; pool threads {} between operators",
                     front_end_threads, front_end_threads == 1 ? "" : "s", decoder_threads, usable_cores,
                     usable_cores == 1 ? "" : "s", spinning ? "spin" : "sleep");
}

}  // namespace quillora::speech
