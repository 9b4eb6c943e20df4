#pragma once

#include <string>

namespace quillora::speech {

// The most intra-op threads a model's pool gets, however many cores are free: past four
// the encoder's runs gain little, and the machine is shared with the rest of the desktop.
inline constexpr int kMaxIntraOpThreads = 4;

// How much parallel work one run of a model holds.
enum class ModelWork {
  whole_audio,  // the mel features and the encoder: one run over all the audio
  single_step,  // the decoder-joint: one small step per emitted token
};

// The cores this process may run on: its CPU affinity (sched_getaffinity), which a
// `taskset`, a container or a cgroup's cpuset narrows, never the machine's count. At
// least one.
int usable_cores();

// The intra-op thread count for a model's session on `usable_cores` cores: one per
// usable core up to kMaxIntraOpThreads for a run over the whole audio, one for a single
// step (a pool's hand-off costs more than the step). More threads than cores only take
// turns on them.
int fitted_intra_op_threads(int usable_cores, ModelWork work);

// The thread choice of one engine, as it is logged at load.
struct EngineThreads {
  int usable_cores = 1;
  int front_end_threads = 1;  // mel features and encoder
  int decoder_threads = 1;
  bool spinning = false;      // pool threads spin between operators (else they sleep)

  std::string describe() const;
};

}  // namespace quillora::speech
