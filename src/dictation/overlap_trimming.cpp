#include "dictation/overlap_trimming.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text.h"
#include "diagnostics/telemetry.h"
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

uint64_t word_count(std::string_view text) { return transcription::whitespace_words(text).size(); }

void add_retry(Guarded<ChunkSessionStats>& stats) {
  std::lock_guard lock(stats.mutex);
  ++stats.value.retry_chunks;
}

// A seconds value as a sample count: negative gives 0, too large the largest count.
uint64_t secs_to_samples(float secs) {
  const float samples = secs * static_cast<float>(kChunkSampleRate);
  if (!(samples > 0.0f)) return 0;
  if (samples >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(samples);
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

OverlapTrimResult trim_chunk_overlap(const ChunkTextSession& session, const ChunkFacts& chunk,
                                     std::span<const float> kept_audio, const transcription::TranscriptionOutput& output,
                                     uint64_t latency_ms) {
  auto& telemetry = session.telemetry;
  diagnostics::ChunkResultFields result;
  result.session_id = session.session_id;
  result.chunk_idx = chunk.chunk_idx;
  result.latency_ms = latency_ms;
  result.chunk_samples = chunk.sample_count;
  result.cutoff_secs = chunk.overlap_secs;

  OverlapTrimResult out;
  if (!session.is_parakeet_v3 || !(chunk.overlap_secs > 0.0f)) {
    out.text = output.text;
    result.words_in = result.words_out = word_count(out.text);
    telemetry.log_chunk_result(result);
    telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "unchanged_chunk_text", out.text);
    return out;
  }

  if (!output.words) {
    out.text = output.text;
    if (out.text.empty()) {
      const uint64_t skip = secs_to_samples(chunk.overlap_secs);
      const uint64_t available = std::min<uint64_t>(chunk.sample_count, kept_audio.size());
      if (available > skip && available - skip >= 8000) {
        diagnostics::ChunkRetryFields retry;
        retry.session_id = session.session_id;
        retry.chunk_idx = chunk.chunk_idx;
        retry.retry_type = "without_overlap";
        retry.retry_reason = "empty_output_after_overlap_path";
        retry.original_samples = chunk.sample_count;
        retry.retry_samples = available - skip;
        retry.success = true;
        telemetry.log_chunk_retry(retry);
        add_retry(session.stats);
        auto again = session.engine.transcribe(
            std::vector<float>(kept_audio.begin() + static_cast<std::ptrdiff_t>(skip),
                               kept_audio.begin() + static_cast<std::ptrdiff_t>(available)),
            session.app_context);
        if (again) out.text = std::move(again->text);
      }
    }
    result.words_in = result.words_out = word_count(out.text);
    telemetry.log_chunk_result(result);
    telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "fallback_full_chunk_text", out.text);
    return out;
  }

  const auto& words = *output.words;
  const uint64_t total = words.size();
  std::vector<transcription::TimedWord> kept;
  for (const auto& w : words)
    if (w.start_secs >= chunk.overlap_secs) kept.push_back(w);
  const uint64_t k = kept.size();
  std::string trimmed = join_timed_words(kept);
  if (!has_letter(trimmed)) trimmed.clear();
  const uint64_t r = word_count(output.text);

  std::string_view reason;
  if (r >= 3 && (k == 0 || (total < 2 && k + 2 < r))) {
    reason = "coarse_or_empty_word_timestamps";
  } else if (trimmed.empty() && !trim_unicode_whitespace(output.text).empty() && r >= 3) {
    reason = "punct_guard_wiped_all_survivors";
  } else if (total >= 5 && chunk.sample_count > 48000) {
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    for (const auto& w : words) {
      if (std::isnan(w.start_secs)) continue;
      lo = std::min(lo, w.start_secs);
      hi = std::max(hi, w.start_secs);
    }
    // With no start known at all the spread counts as none.
    const float spread = hi >= lo ? hi - lo : 0.0f;
    if (spread < static_cast<float>(total) * 0.05f) reason = "compressed_timestamps_cluster";
  }

  if (!reason.empty()) {
    diagnostics::ChunkRetryFields retry;
    retry.session_id = session.session_id;
    retry.chunk_idx = chunk.chunk_idx;
    retry.retry_type = "timestamp_trim_fallback_full";
    retry.retry_reason = std::string(reason);
    // Nothing is run again: both counts are the chunk's.
    retry.original_samples = retry.retry_samples = chunk.sample_count;
    retry.success = true;
    telemetry.log_chunk_retry(retry);
    add_retry(session.stats);
    out.text = output.text;
    result.words_out = r;
  } else {
    out.text = std::move(trimmed);
    result.words_out = k;
  }
  result.words_in = total;
  result.words_trimmed = total > result.words_out ? total - result.words_out : 0;
  telemetry.log_chunk_result(result);
  telemetry.log_text_transform(session.session_id, fmt::format("chunk_{}_overlap_trim", chunk.chunk_idx), output.text,
                               out.text);
  telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "after_overlap_trim", out.text);
  out.trimmed = true;
  return out;
}

}  // namespace quillora::dictation
