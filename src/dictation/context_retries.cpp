/*
 * Judges whether a chunk's recognized text is doubtful and, if it is, recognizes the sound again
 * with neighbouring audio joined on. The first retry puts earlier audio in front, and the reason
 * that set it off also decides how its result is judged. The deferral test and the bilateral retry
 * share one suspicion test, so a candidate must clear the same checks that held the chunk back.
 * When the engine fails, both retries return the text they already had. Finished retries and
 * deferrals are written to telemetry, while only the first retry raises the session's counter,
 * under its mutex.
 */
#include "dictation/context_retries.h"

#include <algorithm>
#include <array>
#include <limits>

#include "diagnostics/telemetry.h"
#include "dictation/chunk_text_checks.h"
#include "dictation/dictation_ports.h"
#include "dictation/overlap_trimming.h"
#include "dictation/retry_helpers.h"
#include "text/unicode_text.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {

namespace {

// ÀÂÃÄÆÇÈÉÊËÎÏÑÓÔÕÖÙÚÛÜßàâãäæçèéêëîïñóôõöùúûüŒœ
constexpr std::array<UChar32, 45> kShortFragmentAccents{
    0xC0, 0xC2, 0xC3, 0xC4, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCE, 0xCF, 0xD1, 0xD3, 0xD4,
    0xD5, 0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xDF, 0xE0, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xE8, 0xE9,
    0xEA, 0xEB, 0xEE, 0xEF, 0xF1, 0xF3, 0xF4, 0xF5, 0xF6, 0xF9, 0xFA, 0xFB, 0xFC, 0x152, 0x153};

// The substr length is clamped, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The original text and its retry both come through here with the session's identifier, so the two
// verdicts are comparable.
bool differs(const platform::TextLanguageIdentifier* identifier, std::string_view text, std::string_view language) {
  return identifier ? differs_from_selected_language(*identifier, text, language)
                    : differs_from_selected_language(text, language);
}

// True for one to three words in at most 48000 samples (3 s, as 32000 are 2 s) with no sign of the
// selected language. With "de", "hello world" over 20000 samples passes, while "schön" fails on
// 0xF6 and any text over 48001 samples fails at once.
bool short_fragment_rule_applies(std::string_view text, std::string_view language, uint64_t sample_count) {
  if (language == "auto" || starts_with(language, "en") || sample_count > 48000) return false;
  const size_t words = text::split_white_space(text).size();
  if (words < 1 || words > 3) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    const UChar32 c = text::next_char(text, pos);
    // A straight or a curly apostrophe rules the fragment out, just as a listed accent does.
    if (c == 0x27 || c == 0x2019) return false;
    if (std::find(kShortFragmentAccents.begin(), kShortFragmentAccents.end(), c) != kShortFragmentAccents.end())
      return false;
  }
  // In French a lack of accents is not enough, so the word test decides. The hyphen in "fr-" keeps
  // other codes that merely begin with "fr" out of this branch.
  if (language == "fr" || starts_with(language, "fr-")) return has_non_common_french_word(text);
  return true;
}

// The three tests run without the identifier, so drift is not covered here and has to be checked
// apart.
bool still_suspicious(std::string_view text, std::string_view language, uint64_t sample_count, bool is_final) {
  return is_hybrid_language_chunk(text, language, sample_count) ||
         is_short_uncertain_chunk(text, language, sample_count, is_final) ||
         is_mixed_language_phrase(text, language, sample_count, is_final);
}

void write_retry(const ChunkTextSession& session, uint64_t chunk_idx, std::string_view type, std::string_view reason,
                 uint64_t original, uint64_t retried, bool success) {
  diagnostics::ChunkRetryFields f;
  f.session_id = session.session_id;
  f.chunk_idx = chunk_idx;
  f.retry_type = std::string(type);
  f.retry_reason = std::string(reason);
  f.original_samples = original;
  f.retry_samples = retried;
  f.success = success;
  session.telemetry.log_chunk_retry(f);
}

// A view into the caller's audio, not a copy. With 50000 samples and a max of 32000 it starts at
// sample 18000; shorter audio comes back whole, and empty audio stays empty.
std::span<const float> last_samples(std::span<const float> audio, size_t max) {
  const size_t n = std::min(audio.size(), max);
  return audio.subspan(audio.size() - n);
}

}  // namespace

// The first matching rule wins, and the order matters: the returned string selects the check that
// run_language_context_retry applies to the new text.
std::optional<std::string> language_context_retry_reason(std::string_view text, std::string_view selected_language,
                                                         uint64_t sample_count, bool is_final,
                                                         const platform::TextLanguageIdentifier* identifier) {
  if (short_fragment_rule_applies(text, selected_language, sample_count)) return "language_context";
  if (differs(identifier, text, selected_language)) return "language_context_drift";
  if (is_hybrid_language_chunk(text, selected_language, sample_count)) return "language_context_hybrid";
  if (is_short_uncertain_chunk(text, selected_language, sample_count, is_final))
    return "language_context_short_uncertain";
  if (is_mixed_language_phrase(text, selected_language, sample_count, is_final)) return "language_context_mixed_phrase";
  return std::nullopt;
}

std::string run_language_context_retry(const ChunkTextSession& session, const ChunkFacts& chunk, std::string_view text,
                                       std::span<const float> kept_audio, std::span<const float> tail,
                                       const SeamNeighbour* before) {
  const auto& language = session.selected_language;
  const auto reason =
      language_context_retry_reason(text, language, chunk.sample_count, chunk.is_final, session.language_identifier);
  if (!reason) return std::string(text);

  // The tail may be longer than the limit; its end is kept because that is the part nearest to the
  // chunk.
  const auto context = last_samples(tail, kTailBufferSamples);
  std::vector<float> audio;
  audio.reserve(context.size() + kept_audio.size());
  audio.insert(audio.end(), context.begin(), context.end());
  audio.insert(audio.end(), kept_audio.begin(), kept_audio.end());
  const uint64_t retry_samples = audio.size();
  // Word times count from the start of the joined audio, so the chunk's own words begin here:
  // 32000 samples of context at 16000 a second give 2.0.
  const float lead_secs = static_cast<float>(context.size()) / static_cast<float>(kChunkSampleRate);

  auto output = session.engine.recognize_speech(audio, session.app_context);
  if (!output) return std::string(text);
  // The upper bound is infinite because no audio follows the chunk in this run.
  const std::string retry =
      output->words ? join_own_words(*output->words, lead_secs, std::numeric_limits<float>::infinity(), chunk, before)
                    : output->text;

  // Only the check that belongs to the reason is made. For "language_context" neither flag can be
  // set, so any non-empty text that differs from the first counts as improved.
  bool drifting = false, suspicious = false;
  if (*reason == "language_context_drift") {
    drifting = differs(session.language_identifier, retry, language);
  } else if (*reason != "language_context") {
    suspicious = still_suspicious(retry, language, chunk.sample_count, chunk.is_final);
  }
  const bool failed = retry.empty() || retry == text || drifting || suspicious;
  const std::string_view outcome = !failed      ? "language_context_improved"
                                   : drifting   ? "language_context_still_drifts"
                                   : suspicious ? "language_context_still_hybrid_suspicious"
                                                : "language_context_no_change";
  // The reason goes in as the type and the outcome as the reason: a drift retry that helped is
  // logged as "language_context_drift" with "language_context_improved".
  write_retry(session, chunk.chunk_idx, *reason, outcome, chunk.sample_count, retry_samples, !failed);
  {
    // Counts failed retries as well as improved ones, but not engine errors, which returned
    // earlier. The block releases the lock before the telemetry calls below.
    std::lock_guard lock(session.stats.mutex);
    ++session.stats.value.retry_chunks;
  }
  if (!failed) {
    session.telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "after_language_context_retry", retry);
    return retry;
  }
  // The first text drifted too, so falling back to it would bring back the wrong language. The
  // other failures keep the first text.
  if (drifting) {
    session.telemetry.log_chunk_text_stage(session.session_id, chunk.chunk_idx, "drift_retry_failed_dropped", retry);
    return {};
  }
  return std::string(text);
}

bool chunk_needs_right_context(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                               bool is_final) {
  return still_suspicious(text, selected_language, sample_count, is_final);
}

bool check_chunk_deferral(const ChunkTextSession& session, const ChunkFacts& chunk, std::string_view text) {
  if (!chunk_needs_right_context(text, session.selected_language, chunk.sample_count, chunk.is_final)) return false;
  // Both sample counts are the same because nothing has been recognized again yet; success here
  // means the chunk was deferred, not that its text got better.
  write_retry(session, chunk.chunk_idx, "language_context_bilateral", "deferred_waiting_for_right_context",
              chunk.sample_count, chunk.sample_count, true);
  return true;
}

// Joins the preceding tail, the whole deferred chunk and the start of the next one, in that order.
// With 32000, 80000 and 16000 samples the engine hears 128000, and at 16000 a second lead_secs is
// 2.0 and own_secs 5.0.
std::string run_bilateral_retry(const ChunkTextSession& session, const DeferredChunk& deferred,
                                std::span<const float> next_samples, float overlap_secs,
                                const SeamNeighbour* stored_before) {
  const auto before = last_samples(deferred.preceding_tail, kTailBufferSamples);
  // first() requires a count within the span, so a next chunk shorter than the limit gives all it
  // has.
  const auto after = next_samples.first(std::min(next_samples.size(), kRightContextSamples));
  std::vector<float> audio;
  audio.reserve(before.size() + deferred.audio.size() + after.size());
  audio.insert(audio.end(), before.begin(), before.end());
  audio.insert(audio.end(), deferred.audio.begin(), deferred.audio.end());
  audio.insert(audio.end(), after.begin(), after.end());
  const uint64_t retry_samples = audio.size();
  const uint64_t own_samples = deferred.audio.size();
  const float lead_secs = static_cast<float>(before.size()) / static_cast<float>(kChunkSampleRate);
  // Unlike the first retry, this one needs a finite length, since the audio goes on into the next
  // chunk, whose words must not be stored here as well.
  const float own_secs = static_cast<float>(own_samples) / static_cast<float>(kChunkSampleRate);

  auto output = session.engine.recognize_speech(audio, session.app_context);
  if (!output) return deferred.text;
  // The facts describe the deferred chunk alone, not the joined audio, so the sample limits in the
  // checks keep their meaning. It cannot be final, because another chunk has arrived.
  const ChunkFacts own{deferred.chunk_idx, own_samples, overlap_secs, false};
  const std::string candidate =
      output->words ? join_own_words(*output->words, lead_secs, own_secs, own, stored_before) : output->text;
  const bool suspicious = still_suspicious(candidate, session.selected_language, own_samples, false);
  const bool unchanged = candidate.empty() || candidate == deferred.text;
  // Either fault keeps the deferred text; when both hold, the log names the suspicion.
  if (unchanged || suspicious) {
    write_retry(session, deferred.chunk_idx, "language_context_bilateral",
                suspicious ? "bilateral_context_still_suspicious" : "bilateral_context_no_change", own_samples,
                retry_samples, false);
    return deferred.text;
  }
  write_retry(session, deferred.chunk_idx, "language_context_bilateral", "bilateral_context_improved", own_samples,
              retry_samples, true);
  session.telemetry.log_chunk_text_stage(session.session_id, deferred.chunk_idx, "after_bilateral_context_retry",
                                         candidate);
  return candidate;
}

}  // namespace quillora::dictation
