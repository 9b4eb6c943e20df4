// The kernel's CPU counters (/proc/stat), read at every load of the speech model to
// decide whether its thread pools spin.
//
// Beyond not crashing: an accepted text names each CPU once with an idle time within its
// total; the idle cores two readings give lie between none and the mask's count, and the
// spin they lead to never exceeds what the process's cores allow (a pool as large as the
// process never spins).
#include <cmath>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "speech/engine_threads.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  const auto first = speech::parse_cpu_ticks(text);
  if (!first) return 0;
  std::set<int> named;
  for (const auto& cpu : *first) {
    FUZZ_CHECK(named.insert(cpu.cpu).second, "a CPU named twice: " + std::to_string(cpu.cpu));
    FUZZ_CHECK(cpu.idle <= cpu.total, "idle past the total on CPU " + std::to_string(cpu.cpu));
  }
  // The text's second half, where it reads, is a second reading of the counters.
  const auto second = speech::parse_cpu_ticks(text.substr(text.size() / 2));
  if (!second) return 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0; cpu < 64; cpu += 1 + static_cast<int>(size % 3)) CPU_SET(cpu, &mask);
  for (double own : {0.0, 3.5, -1.0, 1e300, std::nan("")}) {
    const auto idle = speech::idle_cores_between(*first, *second, mask, own);
    if (!idle) continue;
    FUZZ_CHECK(idle->cores > 0 && std::isfinite(idle->idle) && idle->idle >= 0.0 && idle->idle <= idle->cores,
               "idle cores out of range: " + std::to_string(idle->idle) + " of " + std::to_string(idle->cores));
    FUZZ_CHECK(!speech::spinning_pays(4, 4, idle), "a pool as large as the process spins");
    FUZZ_CHECK(!speech::spinning_pays(16, 1, idle), "a pool of one thread spins");
  }
  return 0;
}
