// The kernel's load line (/proc/loadavg), read at every load of the speech model to decide
// whether its thread pools spin.
//
// Beyond not crashing: an accepted line gives a finite, non-negative load average and a
// runnable count of at least zero, and the spin it leads to never exceeds what the
// process's cores allow (a pool as large as the process never spins).
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "speech/engine_threads.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const auto load = speech::parse_machine_load(fuzz::as_text(data, size), 8);
  if (!load) return 0;
  FUZZ_CHECK(std::isfinite(load->average) && load->average >= 0.0,
             "a load average out of range: " + std::to_string(load->average));
  FUZZ_CHECK(load->runnable >= 0, "a negative runnable count: " + std::to_string(load->runnable));
  FUZZ_CHECK(load->busy_cores() >= 0.0, "negative busy cores");
  FUZZ_CHECK(!speech::spinning_pays(4, 4, load), "a pool as large as the process spins");
  FUZZ_CHECK(!speech::spinning_pays(16, 1, load), "a pool of one thread spins");
  return 0;
}
