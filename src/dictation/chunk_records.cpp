/*
 * Reduces a session's counters to the part its quality record keeps by copying them into a fresh
 * value; it takes no lock, so a caller sharing the counters between threads must hold their guard
 * meanwhile.
 */
#include "dictation/chunk_records.h"

namespace quillora::dictation {

diagnostics::ChunkQualityCounts quality_counts(const ChunkSessionStats& s) {
  diagnostics::ChunkQualityCounts c;
  c.total_chunks = s.total_chunks;
  c.empty_chunks = s.empty_chunks;
  c.retry_chunks = s.retry_chunks;
  c.filtered_chunks = s.filtered_chunks;
  c.trimmed_words_total = s.trimmed_words_total;
  c.chunks_without_word_timestamps = s.chunks_without_word_timestamps;
  c.chunk_candidates_rejected = s.chunk_candidates_rejected;
  c.chunk_candidates_sent = s.chunk_candidates_sent;
  c.output_words = s.output_words;
  c.finalization_recoveries = s.finalization_recoveries;
  return c;
}

}  // namespace quillora::dictation
