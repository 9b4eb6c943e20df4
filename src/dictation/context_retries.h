#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/chunk_records.h"
#include "dictation/overlap_trimming.h"

// Second attempts at a doubtful chunk text of a Parakeet V3 session: once with up to 2 s
// of the previous chunk's audio in front (the language-context retry), and, for a chunk
// still doubtful after the filters, held back until the next chunk arrives and run with
// audio on both sides (the bilateral retry). Only the words inside the chunk's own audio
// are taken from a retry.
namespace quillora::dictation {

inline constexpr size_t kTailBufferSamples = 32000;  // 2 s of earlier audio
inline constexpr size_t kRightContextSamples = 16000;

// Why the text deserves a language-context retry ("language_context",
// "language_context_drift", "language_context_hybrid", "language_context_short_uncertain",
// "language_context_mixed_phrase"); none: it does not. `identifier` null: the
// process-wide one.
std::optional<std::string> language_context_retry_reason(std::string_view text, std::string_view selected_language,
                                                         uint64_t sample_count, bool is_final,
                                                         const platform::TextLanguageIdentifier* identifier = nullptr);

// Step 7 of the chunk pipeline, for a chunk that is not final, with a non-empty tail
// buffer (the last audio of the previous processed chunk). Returns the chunk text: the
// retry's, `text` unchanged, or empty for a retry that still drifts.
// The retry's words are the chunk's own past its overlap, as the overlap trim keeps them
// (`before`: the chunk stored before it, null when none is known).
std::string run_language_context_retry(const ChunkTextSession& session, const ChunkFacts& chunk,
                                       std::string_view text, std::span<const float> kept_audio,
                                       std::span<const float> tail, const SeamNeighbour* before = nullptr);

// A chunk held back until the next one gives it right context.
struct DeferredChunk {
  uint64_t chunk_idx = 0;
  std::string text;                   // its text when it was deferred
  std::vector<float> audio;           // all of its audio
  std::vector<float> preceding_tail;  // the tail buffer as it was before this chunk
};

// The deferral test alone.
bool chunk_needs_right_context(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                               bool is_final);
// Step 11 of the chunk pipeline, for a chunk that is not final: true when the chunk is
// deferred (its record written).
bool check_chunk_deferral(const ChunkTextSession& session, const ChunkFacts& chunk, std::string_view text);

// The deferred chunk run again with the start of `next_samples` (the chunk that just
// arrived) as right context. Returns the text to store for the deferred chunk. Its words
// past the deferred chunk's overlap (`overlap_secs`) are kept as the overlap trim keeps
// them, `stored_before` being the chunk stored before the deferred one.
std::string run_bilateral_retry(const ChunkTextSession& session, const DeferredChunk& deferred,
                                std::span<const float> next_samples, float overlap_secs = 0.0f,
                                const SeamNeighbour* stored_before = nullptr);

}  // namespace quillora::dictation
