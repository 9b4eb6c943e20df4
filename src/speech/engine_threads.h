#pragma once

#include <sched.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::speech {

// The most intra-op threads a model's pool gets, however many cores are free: past four
// the encoder's runs gain little, and the machine is shared with the rest of the desktop.
inline constexpr int kMaxIntraOpThreads = 4;

// The cores this process may run on: its CPU affinity (sched_getaffinity), which a
// `taskset`, a container or a cgroup's cpuset narrows, never the machine's count. At
// least one.
int usable_cores();

// The intra-op thread count for a model's session on `usable_cores` cores: one per
// usable core up to kMaxIntraOpThreads, for a run over the whole audio as for a decoder
// step (the joint's product over the vocabulary splits well: a step on two threads
// takes about 0.55 of one on a single thread, on four about 0.35). More threads than
// cores only take turns on them.
int fitted_intra_op_threads(int usable_cores);

// How long a pool's threads spin waiting for the next operator before they sleep, when
// they spin at all. A sleeping thread pays a wake-up for each parallel operator, which
// an idle core answers slowly; on two minutes of audio some of the encoder's gaps
// outlast a millisecond, and five cost no more CPU than one (the spin ends with the run).
inline constexpr int kEngineSpinUs = 5000;

// One CPU's time counters from the kernel (/proc/stat), in clock ticks.
struct CpuTicks {
  int cpu = 0;
  uint64_t idle = 0;   // idle and waiting for I/O: time nothing ran there
  uint64_t total = 0;  // every state, the hypervisor's steal among them
};

// The per-CPU lines of /proc/stat ("cpu3 user nice system idle iowait irq softirq steal
// ..."), in the order given; the first line (all CPUs summed) and every other line are
// skipped. Nothing when no CPU line is whole (at least the four first counters), a
// counter does not fit, or a CPU is named twice.
std::optional<std::vector<CpuTicks>> parse_cpu_ticks(std::string_view stat);

// The cores the rest of the machine left idle, among the ones this process may run on,
// between two readings of the counters.
struct IdleCores {
  int cores = 0;       // the process's CPUs both readings name
  double idle = 0.0;   // of those, the cores nothing else used (0 to `cores`)
  double window_ms = 0.0;
};

// What two readings say: the idle share of the CPUs in `mask` that both readings hold,
// with the process's own CPU time over the window (`own_ticks`, in clock ticks) counted
// as idle: its own threads are the ones the pool is for. Nothing when the readings share
// no CPU of the mask or no time passed.
std::optional<IdleCores> idle_cores_between(const std::vector<CpuTicks>& before, const std::vector<CpuTicks>& after,
                                            const cpu_set_t& mask, double own_ticks);

// How long the engine watches the machine before its pools are made: at 100 clock ticks a
// second, ten of each CPU's, which read the idle cores to a fraction of one.
inline constexpr int kIdleWindowMs = 100;

// The cores idle now: the counters read, `window_ms` waited, read again. Nothing where
// the kernel does not say.
std::optional<IdleCores> idle_cores_now(int window_ms = kIdleWindowMs);

// Whether the idle cores decide if a pool of `pool_threads` spins: only for a pool of
// more than one thread, on a process with more cores than the pool.
bool idle_decides_spinning(int usable_cores, int pool_threads);

// Whether a pool of `pool_threads` spins between operators. Spinning shortens a run only
// while the pool's threads and the rest of the machine each have cores of their own: so
// never for a pool of one, or one as large as the process's cores, or where fewer cores
// than the pool plus one were idle just before; unknown counts as busy.
bool spinning_pays(int usable_cores, int pool_threads, const std::optional<IdleCores>& idle);

// The thread choice of one engine, as it is logged at load.
struct EngineThreads {
  int usable_cores = 1;
  int front_end_threads = 1;  // mel features and encoder
  int decoder_threads = 1;
  std::optional<int> spin_us;       // pool threads spin this long between operators (else they sleep)
  std::optional<IdleCores> idle;    // what the spin was decided on, where the idle cores decided it

  std::string describe() const;
};

}  // namespace quillora::speech
