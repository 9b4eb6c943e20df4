#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictation/chunk_records.h"
#include "dictation/chunking_state.h"

// The end of a chunked dictation's session at stop: the dispatcher is waited for, the
// audio no chunk covers yet goes to the worker as the final chunk, the worker is waited
// for, and the stored chunk texts are joined in chunk order with the words each repeats
// from the text before it removed.
namespace quillora::dictation {

// What the assembly takes over from the stopped dictation: the session's shared records
// and the ends of its two threads and its chunk channel. Everything it holds is released
// when the assembly returns (which closes the channel).
struct SessionAssemblyInput {
  ChunkingSession session;
  std::shared_ptr<Guarded<ChunkSessionStats>> stats;  // null: no counters
  // Waits for the dispatcher thread to end; empty: nothing to wait for.
  std::function<void()> join_dispatcher;
  // Sends a chunk, or the end marker (none), to the worker; false when the worker is
  // gone. Empty: no worker.
  std::function<bool(std::optional<AudioChunk>)> send;
  // Waits for the worker thread to end; empty: nothing to wait for.
  std::function<void()> join_worker;
  // Absolute index of the first sample handed in (the recorder keeps only the newest
  // audio of a long recording); the cursor counts absolute samples too.
  uint64_t first_sample = 0;
};

struct SessionAssemblyResult {
  std::string text;
  std::vector<float> samples;  // the recording handed in, unchanged
  uint64_t chunk_count = 0;    // stored chunk texts, empty ones included
  uint64_t failed_chunks = 0;
  // Parakeet V3 sessions only: the counters after the worker ended, `output_words`
  // replaced by the word count of `text`.
  std::optional<ChunkSessionStats> stats_snapshot;
};

// Runs to the end on the calling thread (blocking on the two threads); never fails.
SessionAssemblyResult assemble_session_text(SessionAssemblyInput input, std::vector<float> samples);
// The same, reading the recording in place; the result's `samples` stay empty.
SessionAssemblyResult assemble_session_text(SessionAssemblyInput input, std::span<const float> samples);

}  // namespace quillora::dictation
