#include "dictation/overlap_trimming.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_text_seams.h"
#include "dictation/dictation_ports.h"
#include "text/unicode_text.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {

namespace {

bool attaches_to_previous(std::string_view word) {
  return word.size() == 1 && std::string_view("!),.:;?").find(word[0]) != std::string_view::npos;
}

bool has_letter(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const UChar32 c = text::next_char(text, pos);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

bool has_letter_or_digit(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (text::is_alphanumeric(text::next_char(text, pos))) return true;
  return false;
}

uint64_t word_count(std::string_view text) { return transcription::whitespace_words(text).size(); }


// Where the last word of a chunk with no end of its own is taken to end: at the chunk's
// end when the chunk before it can tell whether it already gave that word (the seam
// below judges it), otherwise nowhere known, and such a word is kept only when it starts
// after the overlap.
float last_word_end(const ChunkFacts& chunk, const SeamNeighbour* before) {
  if (!before || before->chunk_idx + 1 != chunk.chunk_idx) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(chunk.sample_count) / static_cast<float>(kChunkSampleRate);
}

// Whether a word of this chunk lies after the overlap: a word whose end is known (or
// bounded by the next word's start, or taken as the last word's) when it ends after it; a
// lone mark, or a word with no end known, when it starts there. A word with no start is
// never kept.
bool after_overlap(const transcription::TimedWord& w, float end, float overlap_secs) {
  if (std::isnan(w.start_secs)) return false;
  if (!has_letter_or_digit(w.text) || std::isnan(end)) return w.start_secs >= overlap_secs;
  return end > overlap_secs;
}

// The words of a chunk that lie after its overlap, the words with a letter or digit that
// do not, and the last word before them that lies wholly inside it (as the seam compares
// words; empty when none).
struct WordsAfterOverlap {
  std::vector<transcription::TimedWord> words;
  std::vector<transcription::TimedWord> inside;
  std::string last_inside;
};

WordsAfterOverlap words_after_overlap(std::span<const transcription::TimedWord> words, float overlap_secs,
                                      float last_end) {
  const auto ends = word_ends(words, last_end);
  WordsAfterOverlap out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (after_overlap(words[i], ends[i], overlap_secs)) {
      out.words.push_back(words[i]);
    } else if (has_letter_or_digit(words[i].text)) {
      out.inside.push_back(words[i]);
      if (out.words.empty()) out.last_inside = seam_form(words[i].text);
    }
  }
  return out;
}

// How many of the leading `kept` words the chunk before already gave: words that began
// inside the overlap (so the cut fell into them), that its text ends with, and, when its
// timed words are known, that it heard at the same time (of a word said twice, the copy
// it heard is the one of this chunk's copies nearest its own). Without its times, a word this
// chunk also heard just before, wholly inside the overlap (`last_inside`), was said twice:
// the text before ends with the first copy, which it heard whole, and gave the second
// only when it ends with both.
size_t given_before(const WordsAfterOverlap& after, float overlap_secs, const ChunkFacts& chunk,
                    const SeamNeighbour* before) {
  const auto& kept = after.words;
  if (!before || before->chunk_idx + 1 != chunk.chunk_idx) return 0;
  size_t straddling = 0;
  while (straddling < kept.size() && kept[straddling].start_secs < overlap_secs) ++straddling;
  if (straddling == 0) return 0;
  const auto tail = transcription::whitespace_words(before->text);
  const float before_secs = static_cast<float>(before->sample_count) / static_cast<float>(kChunkSampleRate);
  // The previous chunk's clock is this one's plus where this one began in it.
  const float shift = before_secs - overlap_secs;
  auto span_of = [](const transcription::TimedWord& w) -> HeardSpan { return {w.start_secs, own_end(w)}; };
  auto heard_then = [&](size_t i) {
    if (before->words.empty()) return true;
    const std::string form = seam_form(kept[i].text);
    std::vector<HeardSpan> rivals;
    for (size_t k = 0; k < kept.size(); ++k)
      if (k != i && seam_form(kept[k].text) == form) rivals.push_back(span_of(kept[k]));
    for (const auto& w : after.inside)
      if (seam_form(w.text) == form) rivals.push_back(span_of(w));
    for (const auto& w : before->words) {
      if (seam_form(w.text) != form) continue;
      const HeardSpan then{static_cast<double>(w.start_secs - shift), static_cast<double>(own_end(w) - shift)};
      if (same_speech(then, span_of(kept[i]), rivals, 0.0)) return true;
    }
    return false;
  };
  for (size_t run = std::min(straddling, tail.size()); run > 0; --run) {
    bool same = true;
    for (size_t i = 0; i < run && same; ++i) {
      const std::string form = seam_form(kept[i].text);
      same = !form.empty() && form == seam_form(tail[tail.size() - run + i]) && heard_then(i);
    }
    if (same && before->words.empty() && !after.last_inside.empty() &&
        after.last_inside == seam_form(kept[0].text))
      same = tail.size() > run && seam_form(tail[tail.size() - run - 1]) == after.last_inside;
    if (same) return run;
  }
  return 0;
}

// A seconds value as a sample count: negative gives 0, too large the largest count.
uint64_t secs_to_samples(float secs) {
  const float samples = secs * static_cast<float>(kChunkSampleRate);
  if (!(samples > 0.0f)) return 0;
  if (samples >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(samples);
}

// A retry of the chunk in the telemetry and in the session's count.
void note_retry(const ChunkTextSession& session, const ChunkFacts& chunk, std::string type, std::string reason,
                uint64_t retry_samples) {
  session.telemetry.log_chunk_retry({.session_id = session.session_id,
                                     .chunk_idx = chunk.chunk_idx,
                                     .retry_type = std::move(type),
                                     .retry_reason = std::move(reason),
                                     .original_samples = chunk.sample_count,
                                     .retry_samples = retry_samples,
                                     .success = true});
  std::lock_guard lock(session.stats.mutex);
  ++session.stats.value.retry_chunks;
}

// The engine's text kept whole, as the stage `stage` of the chunk's text.
OverlapTrimResult keep_whole_text(const ChunkTextSession& session, const ChunkFacts& chunk, std::string text,
                                  diagnostics::ChunkResultFields result, std::string_view stage) {
  OverlapTrimResult out;
  out.text = std::move(text);
  result.words_in = result.words_out = word_count(out.text);
  session.telemetry.log_chunk_result(result);
  session.telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, stage, out.text);
  return out;
}

// An answer with neither word times nor text: the chunk once more without its overlap,
// when at least half a second of it is left; empty when it is not tried or fails.
std::string retry_without_overlap(const ChunkTextSession& session, const ChunkFacts& chunk,
                                  std::span<const float> kept_audio) {
  const uint64_t skip = secs_to_samples(chunk.overlap_secs);
  const uint64_t available = std::min<uint64_t>(chunk.sample_count, kept_audio.size());
  if (available <= skip || available - skip < 8000) return {};
  note_retry(session, chunk, "without_overlap", "empty_output_after_overlap_path", available - skip);
  auto again = session.engine.recognize_speech(kept_audio.subspan(skip, available - skip), session.app_context);
  return again ? std::move(again->text) : std::string();
}

// Why the word times cannot be trusted to trim by, or empty when they can: `kept` words
// of `words` lie after the overlap and join to `trimmed` (emptied when it has no letter);
// the engine's text holds `said` words.
std::string_view distrusted_times(std::span<const transcription::TimedWord> words, uint64_t kept,
                                  std::string_view trimmed, const transcription::TranscriptionOutput& output,
                                  uint64_t said, const ChunkFacts& chunk) {
  const uint64_t total = words.size();
  if (said >= 3 && (kept == 0 || (total < 2 && kept + 2 < said))) return "coarse_or_empty_word_timestamps";
  if (trimmed.empty() && !trim_unicode_whitespace(output.text).empty() && said >= 3)
    return "punct_guard_wiped_all_survivors";
  if (total < 5 || chunk.sample_count <= 48000) return {};
  float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
  for (const auto& w : words) {
    if (std::isnan(w.start_secs)) continue;
    lo = std::min(lo, w.start_secs);
    hi = std::max(hi, w.start_secs);
  }
  // With no start known at all the spread counts as none.
  const float spread = hi >= lo ? hi - lo : 0.0f;
  return spread < static_cast<float>(total) * 0.05f ? "compressed_timestamps_cluster" : std::string_view();
}

// Whether the timed words make up the text: its words, compared as the seams compare them.
bool words_make_text(std::span<const transcription::TimedWord> words, std::string_view text) {
  std::vector<std::string> timed;
  for (const auto& w : words)
    if (has_letter_or_digit(w.text)) timed.push_back(seam_form(w.text));
  const auto said = transcription::whitespace_words(text);
  if (said.size() != timed.size()) return false;
  for (size_t i = 0; i < said.size(); ++i)
    if (seam_form(said[i]) != timed[i]) return false;
  return true;
}

// The words after the overlap as the chunk's text, less what the previous chunk already
// gave of the word the cut fell into, with the timed words it is made of; fills the
// result's words_out.
void trimmed_text(WordsAfterOverlap kept, std::string trimmed, const ChunkFacts& chunk, const SeamNeighbour* before,
                  diagnostics::ChunkResultFields& result, OverlapTrimResult& out) {
  const size_t given = given_before(kept, chunk.overlap_secs, chunk, before);
  if (given > 0) {
    trimmed = join_timed_words(std::span<const transcription::TimedWord>(kept.words).subspan(given));
    if (!has_letter(trimmed)) trimmed.clear();
  }
  result.words_out = kept.words.size() - given;
  out.text = std::move(trimmed);
  if (out.text.empty()) return;
  out.words.assign(kept.words.begin() + static_cast<std::ptrdiff_t>(given), kept.words.end());
  out.left_out = std::move(kept.inside);
  out.left_out.insert(out.left_out.end(), kept.words.begin(), kept.words.begin() + static_cast<std::ptrdiff_t>(given));
}

}  // namespace


std::string join_timed_words(std::span<const transcription::TimedWord> words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty() && !attaches_to_previous(w.text)) out += ' ';
    out += w.text;
  }
  return out;
}

std::string join_words_between(std::span<const transcription::TimedWord> words, float from_secs, float until_secs) {
  std::vector<transcription::TimedWord> kept;
  for (const auto& w : words)
    if (w.start_secs >= from_secs && w.start_secs < until_secs) kept.push_back(w);
  return join_timed_words(kept);
}

std::string join_words_from(std::span<const transcription::TimedWord> words, float from_secs) {
  return join_words_between(words, from_secs, std::numeric_limits<float>::infinity());
}

std::string join_own_words(std::span<const transcription::TimedWord> words, float offset_secs, float until_secs,
                           const ChunkFacts& chunk, const SeamNeighbour* before) {
  std::vector<transcription::TimedWord> own;
  for (const auto& w : words) {
    if (!(w.start_secs >= offset_secs) || !(w.start_secs < offset_secs + until_secs)) continue;
    auto shifted = w;
    shifted.start_secs -= offset_secs;
    if (shifted.end_secs) *shifted.end_secs -= offset_secs;
    own.push_back(std::move(shifted));
  }
  if (!(chunk.overlap_secs > 0.0f)) return join_timed_words(own);
  const auto kept = words_after_overlap(own, chunk.overlap_secs, last_word_end(chunk, before));
  const size_t given = given_before(kept, chunk.overlap_secs, chunk, before);
  return join_timed_words(std::span<const transcription::TimedWord>(kept.words).subspan(given));
}

OverlapTrimResult trim_chunk_overlap(const ChunkTextSession& session, const ChunkFacts& chunk,
                                     std::span<const float> kept_audio, const transcription::TranscriptionOutput& output,
                                     uint64_t latency_ms, const SeamNeighbour* before) {
  diagnostics::ChunkResultFields result{.session_id = session.session_id,
                                        .chunk_idx = chunk.chunk_idx,
                                        .latency_ms = latency_ms,
                                        .chunk_samples = chunk.sample_count,
                                        .cutoff_secs = chunk.overlap_secs};
  if (!session.is_parakeet_v3 || !(chunk.overlap_secs > 0.0f)) {
    auto whole = keep_whole_text(session, chunk, output.text, result, "unchanged_chunk_text");
    whole.holds_overlap = chunk.overlap_secs > 0.0f;
    if (!whole.holds_overlap && output.words && words_make_text(*output.words, whole.text)) whole.words = *output.words;
    return whole;
  }
  if (!output.words) {
    std::string text = output.text.empty() ? retry_without_overlap(session, chunk, kept_audio) : output.text;
    auto whole = keep_whole_text(session, chunk, std::move(text), result, "fallback_full_chunk_text");
    // A second attempt without the overlap holds none of it.
    whole.holds_overlap = !output.text.empty();
    return whole;
  }

  const auto& words = *output.words;
  const uint64_t total = words.size();
  const uint64_t said = word_count(output.text);
  // The times are judged by the words they place after the overlap for certain; the
  // last word's end taken for it (last_word_end) says nothing of them.
  const std::string_view reason = [&] {
    const auto placed = words_after_overlap(words, chunk.overlap_secs, std::numeric_limits<float>::quiet_NaN());
    std::string placed_text = join_timed_words(placed.words);
    if (!has_letter(placed_text)) placed_text.clear();
    return distrusted_times(words, placed.words.size(), placed_text, output, said, chunk);
  }();
  WordsAfterOverlap kept = words_after_overlap(words, chunk.overlap_secs, last_word_end(chunk, before));
  std::string trimmed = join_timed_words(kept.words);
  if (!has_letter(trimmed)) trimmed.clear();

  OverlapTrimResult out;
  if (!reason.empty()) {
    // Nothing is run again: both counts are the chunk's.
    note_retry(session, chunk, "timestamp_trim_fallback_full", std::string(reason), chunk.sample_count);
    out.text = output.text;
    out.holds_overlap = true;
    result.words_out = said;
  } else {
    // The fallbacks above judge the times themselves, before the seam is looked at.
    trimmed_text(std::move(kept), std::move(trimmed), chunk, before, result, out);
  }
  result.words_in = total;
  result.words_trimmed = total > result.words_out ? total - result.words_out : 0;
  auto& telemetry = session.telemetry;
  telemetry.log_chunk_result(result);
  telemetry.log_text_transform(session.session_id, fmt::format("chunk_{}_overlap_trim", chunk.chunk_idx), output.text,
                               out.text);
  telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "after_overlap_trim", out.text);
  out.trimmed = true;
  return out;
}

}  // namespace quillora::dictation
