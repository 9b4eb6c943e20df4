#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// What the kernel says of the machine's load (/proc/loadavg) when the engine loads.
struct MachineLoad {
  int online_cores = 1;
  double average = 0.0;  // runnable tasks over the last minute
  int runnable = 1;      // runnable tasks now, this one among them

  // The cores the rest of the machine keeps busy: the minute's average, or now if more
  // (load that has just begun has barely moved the average).
  double busy_cores() const;
};

// The machine's load now, or nothing where the kernel does not say.
std::optional<MachineLoad> machine_load();
// Parses the text of /proc/loadavg.
std::optional<MachineLoad> parse_machine_load(std::string_view loadavg, int online_cores);

// Whether the machine's load decides if a pool of `pool_threads` spins: only for a pool
// of more than one thread, on a process with more cores than the pool.
bool load_decides_spinning(int usable_cores, int pool_threads);

// Whether a pool of `pool_threads` spins between operators. Spinning shortens a run only
// while the pool's threads and the rest of the machine each have cores of their own: so
// never for a pool of one, or one as large as the process's cores, or on a machine whose
// load leaves fewer idle cores than the pool plus one; unknown load counts as busy.
bool spinning_pays(int usable_cores, int pool_threads, const std::optional<MachineLoad>& load);

// The thread choice of one engine, as it is logged at load.
struct EngineThreads {
  int usable_cores = 1;
  int front_end_threads = 1;  // mel features and encoder
  int decoder_threads = 1;
  std::optional<int> spin_us;       // pool threads spin this long between operators (else they sleep)
  std::optional<MachineLoad> load;  // what the spin was decided on, where the load decided it

  std::string describe() const;
};

}  // namespace quillora::speech
