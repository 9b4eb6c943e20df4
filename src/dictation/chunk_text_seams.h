#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcription/chunk_text.h"
#include "transcription/transcription_output.h"

// The seam between two stored chunk texts: which leading words of the later text the
// earlier one already gave. Two chunks share audio only where the later one's overlap
// lies, so only a word heard there can have been given twice.
//
// - A text whose overlap words were trimmed by their times starts after the overlap, save
//   the word the cut fell into, which the trim already judged by time. Its leading words
//   go only when the earlier chunk heard the same word at the same time; a word said
//   twice is kept.
// - A text that still holds its overlap's words (no usable word times, or a model whose
//   chunks are joined by their words) loses the longest run of leading words that the
//   earlier text ends with, a lone article included: the overlap gave it to both chunks.
//   A word said twice is kept where the later chunk heard both (its run is then the
//   shorter one); text alone cannot tell a repeat whose first word lies before the
//   overlap from the overlap's own copy.
namespace quillora::dictation {

// A word as the seams compare it: lower case, without the marks at its edges.
std::string seam_form(std::string_view word);

// Where each word ends: its own end when the recognition gave one, otherwise where the
// next word or mark starts, otherwise `last_end` (NaN: unknown).
std::vector<float> word_ends(std::span<const transcription::TimedWord> words, float last_end);

// A word's end as the recognition gave it; NaN when it gave none (or one before its start).
float own_end(const transcription::TimedWord& word);

// Whether word `a` of an earlier chunk and word `b` of a later one, on one clock, are the
// same stretch of speech: their spans meet, within about a frame of the recogniser either
// way. Without an end given for either, they are placed by their starts alone (the end
// that can be inferred, the next word's start or the chunk's end, bounds a word only
// loosely): the starts agree, or `b` starts at the first sample of its audio
// (`b_audio_start`), so it began there or before, and `a` began no later.
bool heard_together(double a_start, double a_end, double b_start, double b_end, double b_audio_start);

// A word's span on some clock; `end` NaN when not known.
struct HeardSpan {
  double start = 0.0;
  double end = 0.0;
};

// Whether word `a` of an earlier chunk is the speech of word `b` of a later one: they are
// heard together (above); when `a` began before the later chunk's audio, `b` starts at its
// first sample (within a frame), where the later chunk hears such a word; and no rival lies
// nearer `a`, nearness being the distance of the starts plus, where both ends are known,
// that of the ends. The rivals are the later
// chunk's other words of the same form, on the same clock: a word said twice is heard
// twice by the later chunk, within a frame of each other, and the earlier chunk's copy
// is the one nearest its own.
bool same_speech(HeardSpan a, HeardSpan b, std::span<const HeardSpan> rivals, double b_audio_start);

// What the joins need to know of one stored chunk text.
struct ChunkSeam {
  uint64_t chunk_idx = 0;
  uint64_t sample_count = 0;
  float overlap_secs = 0.0f;  // the audio it shares with the chunk before it
  // The text still holds the words of its overlap, which the text before it also gave.
  bool holds_overlap = true;
  // The timed words the text is made of, on the clock of the chunk's first sample;
  // empty when they are not known.
  std::vector<transcription::TimedWord> words;
  // The chunk's other timed words, those its text leaves out (inside its overlap, or
  // already given by the chunk before), on the same clock: a copy of a word said twice
  // may be among them.
  std::vector<transcription::TimedWord> left_out;
};
using ChunkSeams = std::vector<ChunkSeam>;

// Where each recorded chunk starts on the session's clock (seconds), for the chunks whose
// predecessors are all recorded: a chunk starts its overlap before the end of the one
// before it.
std::map<uint64_t, double> chunk_starts(std::span<const ChunkSeam> seams);

// One side of a seam: the chunk's record (null: none) and its start on the session's
// clock (none: not known).
struct SeamSide {
  const ChunkSeam* seam = nullptr;
  std::optional<double> start_secs;
};

// What is left of `right` once the words `left` already gave are removed (at most `k`),
// by the rules above; a right text without a record is judged as one that holds its
// overlap.
transcription::ChunkStitch stitch_seam(std::string_view left, const SeamSide& left_side, std::string_view right,
                                       const SeamSide& right_side, size_t k);

}  // namespace quillora::dictation
