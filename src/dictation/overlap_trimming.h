#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dictation/chunk_records.h"
#include "transcription/transcription_output.h"

// The chunk text of one transcribed chunk: the words its overlap repeats from the
// previous chunk removed by their start times, with the engine's full text kept where
// those times look unreliable, and a second attempt without the overlap when the engine
// gave neither word times nor text. Writes the chunk's result record.
namespace quillora::dictation {

// Joins words with one space, except that a one-byte word of ! ) , . : ; ? attaches to
// the text before it.
std::string join_timed_words(std::span<const transcription::TimedWord> words);

// `words` whose start is at least `from_secs` (and below `until_secs`), joined by
// join_timed_words; NaN starts are never kept.
std::string join_words_from(std::span<const transcription::TimedWord> words, float from_secs);
std::string join_words_between(std::span<const transcription::TimedWord> words, float from_secs, float until_secs);

struct OverlapTrimResult {
  std::string text;
  bool trimmed = false;  // went through word-timestamp trimming (with or without a fallback)
};

// Step 6 of the chunk pipeline. `kept_audio` is the chunk's audio (empty for a session
// that is not Parakeet V3); `output` is the engine's answer for it; `latency_ms` how long
// that took.
OverlapTrimResult trim_chunk_overlap(const ChunkTextSession& session, const ChunkFacts& chunk,
                                     std::span<const float> kept_audio, const transcription::TranscriptionOutput& output,
                                     uint64_t latency_ms);

}  // namespace quillora::dictation
