#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dictation/chunk_records.h"
#include "transcription/transcription_output.h"

// The chunk text of one transcribed chunk: the words its overlap repeats from the
// previous chunk removed by their times, with the engine's full text kept where those
// times look unreliable, and a second attempt without the overlap when the engine gave
// neither word times nor text. Writes the chunk's result record.
//
// The seam: a word that the cut between the two chunks falls into lies whole in this
// chunk, which starts the overlap earlier, and only partly in the previous one, which may
// or may not have heard it. So this chunk keeps every word that ends after the overlap,
// and leaves out such a word only when the previous chunk's text already ends with it,
// heard at the same time.
namespace quillora::dictation {

// Joins words with one space, except that a one-byte word of ! ) , . : ; ? attaches to
// the text before it.
std::string join_timed_words(std::span<const transcription::TimedWord> words);

// `words` whose start is at least `from_secs` (and below `until_secs`), joined by
// join_timed_words; NaN starts are never kept.
std::string join_words_from(std::span<const transcription::TimedWord> words, float from_secs);
std::string join_words_between(std::span<const transcription::TimedWord> words, float from_secs, float until_secs);

// The chunk stored before this one, as the seam needs it: its text as stored and the
// timed words its transcription gave (empty when it gave none or the text was replaced),
// on the clock of its own first sample.
struct SeamNeighbour {
  uint64_t chunk_idx = 0;
  uint64_t sample_count = 0;
  std::string text;
  std::vector<transcription::TimedWord> words;
};

// The words of a second attempt that are this chunk's own: `words` timed on a clock that
// starts `offset_secs` before the chunk's first sample; those starting in the chunk and
// before `until_secs` on its clock, past its overlap as the trim keeps them (the word
// the cut fell into only when `before` did not already end with it), joined by
// join_timed_words.
std::string join_own_words(std::span<const transcription::TimedWord> words, float offset_secs, float until_secs,
                           const ChunkFacts& chunk, const SeamNeighbour* before);

struct OverlapTrimResult {
  std::string text;
  bool trimmed = false;  // went through word-timestamp trimming (with or without a fallback)
  // The text still holds the words of the chunk's overlap: it was kept whole although the
  // chunk has one.
  bool holds_overlap = false;
  // The timed words the text is made of, on the chunk's clock; empty when not known.
  std::vector<transcription::TimedWord> words;
  // With `words`: the chunk's other timed words with a letter or digit, those the trim
  // left out, on the same clock.
  std::vector<transcription::TimedWord> left_out;
};

// Step 6 of the chunk pipeline. `kept_audio` is the chunk's audio (empty for a session
// that is not Parakeet V3); `output` is the engine's answer for it; `latency_ms` how long
// that took; `before` the chunk stored before it (null: none known).
OverlapTrimResult trim_chunk_overlap(const ChunkTextSession& session, const ChunkFacts& chunk,
                                     std::span<const float> kept_audio, const transcription::TranscriptionOutput& output,
                                     uint64_t latency_ms, const SeamNeighbour* before = nullptr);

}  // namespace quillora::dictation
