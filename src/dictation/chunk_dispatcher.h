#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/channel.h"
#include "core/clock.h"
#include "dictation/chunk_records.h"
#include "dictation/chunking_state.h"
#include "dictation/recording_source.h"

namespace quillora::diagnostics {
class TranscriptionTelemetry;
}

// The thread that cuts a running chunked dictation into chunks while the user speaks:
// every 200 ms it looks at the recording after the last cut and cuts at a speech pause
// after enough new speech, or after the chunk interval, with at most one chunk in flight.
namespace quillora::dictation {

using ChunkChannel = audio::Channel<std::optional<AudioChunk>>;

struct ChunkDispatcherState {
  uint64_t chunk_interval_samples = 0;
  uint64_t chunk_overlap_samples = 0;
  ChunkChannel::Sender chunk_sender;
  std::chrono::steady_clock::time_point record_start;
  // The running recording from an absolute sample on (the recording manager's snapshot,
  // which waits at most a second for the recorder).
  std::function<RecordingLook(uint64_t from_sample)> snapshot;
  std::shared_ptr<Guarded<ChunkDispatchCursor>> cursor;
  std::shared_ptr<std::atomic<uint64_t>> pending_chunks;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // never null
  std::shared_ptr<Guarded<ChunkSessionStats>> stats;
  uint64_t session_id = 0;
  bool is_parakeet_v3 = false;
  const Clock* clock = &system_clock();
  // Waits one tick; empty: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Level measures over a run of samples, in 32-bit floating point.
struct SignalLevels {
  float mean_square = 0.0f;
  float rms = 0.0f;
  float peak = 0.0f;
};
SignalLevels signal_levels(std::span<const float> samples);

// A pause cut's new part is too quiet and short to send yet.
bool is_low_signal_pause_part(std::span<const float> new_part);
// A pause cut's new part holds nothing worth transcribing.
bool is_silent_pause_part(std::span<const float> new_part);

class ChunkDispatcher {
 public:
  static constexpr std::chrono::milliseconds kTick{200};

  explicit ChunkDispatcher(ChunkDispatcherState state);
  // One look at the recording (the tick's sleep is the caller's); false: the dispatcher
  // ends.
  bool tick();
  // Logs the exit line.
  void finish();
  uint64_t sent() const { return sent_; }

 private:
  void warn_if_stuck();
  void reject_candidate(uint64_t idx, const std::string& flush, uint64_t new_samples, uint64_t total,
                        uint64_t overlap, uint64_t pending, const char* reason);
  void add_stat(uint64_t ChunkSessionStats::*counter);
  // A cut the tick accepted, as its telemetry lines describe it.
  struct Candidate {
    uint64_t idx = 0;
    std::string flush;
    uint64_t fresh = 0;
    uint64_t total = 0;
    uint64_t overlap = 0;
    float overlap_secs = 0.0f;
    float energy = -1.0f;
    bool interval_cut = false;
  };
  void log_accepted(const Candidate& candidate, std::span<const float> new_part);
  // Sends the chunk and moves the cursor past it; false when the worker is gone.
  bool send_chunk(std::span<const float> chunk, uint64_t idx, uint64_t end, float overlap_secs, bool interval_cut);

  ChunkDispatcherState s_;
  std::chrono::steady_clock::time_point started_;
  uint64_t last_warn_secs_ = 0;
  uint64_t sent_ = 0;
  bool skip_overlap_ = false;
};

// Body of the dispatcher thread: tick after tick until the recording is over, the
// recorder is gone or silent, or the chunk channel closed; then releases the state.
void run_chunk_dispatcher(ChunkDispatcherState state);

}  // namespace quillora::dictation
