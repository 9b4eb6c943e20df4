#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillora::diagnostics {
class TranscriptionTelemetry;
}

// The records a chunked dictation shares between its start, its stop and the cancel:
// the session of the running chunked dictation and the chunk worker's cancel flag, each
// held by an application-state value that lives from start-up until exit. A single-shot
// dictation leaves both as they are.
namespace quillora::dictation {

// How far the chunk dispatcher has cut the growing recording.
struct ChunkDispatchCursor {
  uint64_t dispatched_samples = 0;  // samples covered by chunks sent or dropped as silent
  uint64_t next_chunk_idx = 0;      // the index the next sent chunk gets
};

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// The shared parts of one chunked dictation. Every part is reference-counted, so the
// threads that write them keep them alive after the session itself is dropped. The
// chunk channel, the thread handles and the statistics join with the chunk dispatcher
// and worker; dropping a session must release them without waiting (the threads run on
// detached and end when the recording is over or their channel closes).
struct ChunkingSession {
  uint64_t session_id = 0;  // Unix milliseconds at the start
  uint64_t chunk_overlap_samples = 0;
  bool is_parakeet_v3 = false;
  std::shared_ptr<Guarded<ChunkDispatchCursor>> cursor = std::make_shared<Guarded<ChunkDispatchCursor>>();
  // (chunk index, text) in arrival order.
  std::shared_ptr<Guarded<std::vector<std::pair<uint64_t, std::string>>>> chunk_texts =
      std::make_shared<Guarded<std::vector<std::pair<uint64_t, std::string>>>>();
  std::shared_ptr<std::atomic<uint64_t>> pending_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> failed_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<Guarded<std::optional<std::pair<uint64_t, std::string>>>> final_chunk_candidate =
      std::make_shared<Guarded<std::optional<std::pair<uint64_t, std::string>>>>();
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // none: nothing is written
};

// The session of the running chunked dictation; empty otherwise.
class ActiveChunkingHandle {
 public:
  // Holds `session`; a session held before is released.
  void publish(ChunkingSession session);
  // Takes the held session out; the handle is empty afterwards.
  std::optional<ChunkingSession> take();
  bool holds_session() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ChunkingSession> session_;
};

// The cancel flag of the running chunk worker; empty otherwise.
class ActiveWorkerCancelFlag {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Holds `flag`; a flag held before is released.
  void publish(Flag flag);
  // Takes the held flag out (none when empty); the slot is empty afterwards.
  Flag take();
  bool holds_flag() const;

 private:
  mutable std::mutex mutex_;
  Flag flag_;
};

}  // namespace quillora::dictation
