#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <functional>

#include "dictation/chunk_text_seams.h"
#include "dictation/guarded.h"

namespace quillora::diagnostics {
class TranscriptionTelemetry;
}

// The records a chunked dictation shares between its start, its chunk dispatcher and
// worker threads, its stop, the task's assembly and the cancel: the session of the
// running chunked dictation and the chunk worker's cancel flag, each held by an
// application-state value that lives from start-up until exit. A single-shot dictation
// leaves both as they are.
namespace quillora::dictation {

// How far the chunk dispatcher has cut the growing recording. Both offsets count
// samples from the recording's first sample, also once the recorder's 300 s cap has
// dropped the oldest ones.
struct ChunkDispatchCursor {
  uint64_t dispatched_samples = 0;  // samples covered by chunks sent or dropped as silent
  uint64_t next_chunk_idx = 0;      // the index the next sent chunk gets
  // The next chunk starts with the overlap: the last cut fell inside speech (an interval
  // cut) rather than into a pause.
  bool next_overlaps = false;
};

struct AudioChunk;         // dictation/chunk_records.h
struct ChunkSessionStats;  // dictation/chunk_records.h

// A session thread. Released without a join, it runs on detached: a dropped session
// never waits for its threads, which end by themselves (the dispatcher once the
// recording is over, the worker once its channel closes or it sees the cancel flag).
class SessionThread {
 public:
  explicit SessionThread(std::thread thread) : thread_(std::move(thread)) {}
  ~SessionThread();
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;
  // Waits for the thread; at most once, later calls return at once.
  void join();

 private:
  std::mutex mutex_;
  std::thread thread_;
};

using ChunkTexts = std::vector<std::pair<uint64_t, std::string>>;  // (chunk index, text) in arrival order
using FinalChunkCandidate = std::optional<std::pair<uint64_t, std::string>>;

// The shared parts of one chunked dictation. Every part is reference-counted, so the
// threads that use them keep them alive after the session itself is dropped.
struct ChunkingSession {
  uint64_t session_id = 0;  // Unix milliseconds at the start
  uint64_t chunk_overlap_samples = 0;
  bool is_parakeet_v3 = false;
  // The session's own sender of the chunk channel (the dispatcher holds a second one):
  // sends a chunk or the end marker (none); false once the worker is gone. Releasing it
  // releases the sender. The assembly sends the final chunk and the end marker with it.
  std::function<bool(std::optional<AudioChunk>)> send;
  std::shared_ptr<SessionThread> dispatcher;
  std::shared_ptr<SessionThread> worker;
  std::shared_ptr<Guarded<ChunkDispatchCursor>> cursor = std::make_shared<Guarded<ChunkDispatchCursor>>();
  std::shared_ptr<Guarded<ChunkTexts>> chunk_texts = std::make_shared<Guarded<ChunkTexts>>();
  // How each stored text begins (the worker writes one record before each text).
  std::shared_ptr<Guarded<ChunkSeams>> chunk_seams = std::make_shared<Guarded<ChunkSeams>>();
  std::shared_ptr<std::atomic<uint64_t>> pending_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> failed_chunks = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<Guarded<ChunkSessionStats>> stats;  // made with the session's threads
  // Never filled: the worker stores every final chunk's text itself.
  std::shared_ptr<Guarded<FinalChunkCandidate>> final_chunk_candidate = std::make_shared<Guarded<FinalChunkCandidate>>();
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
