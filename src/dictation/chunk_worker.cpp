/*
 * Takes audio chunks from a channel one at a time and turns them into stored texts and a live
 * preview. A recognised chunk passes through the overlap trim, a possible language retry and the
 * text filters; it is then stored, or held back until the next message brings the audio that
 * follows it. The text and closing audio of one chunk serve the trim and retry of the next, so
 * chunks must be handled in the order they arrive. Texts and seam records lie behind mutexes
 * because they are shared outside the worker, while the worker's own fields are used without a
 * lock.
 */
#include "dictation/chunk_worker.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/text_measures.h"
#include "dictation/chunk_text_filters.h"
#include "dictation/context_retries.h"
#include "dictation/dictation_ports.h"
#include "dictation/overlap_trimming.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

class ChunkWorker {
 public:
  explicit ChunkWorker(ChunkWorkerState& s) : s_(s) {}

  void run() {
    if (s_.read_app_context) app_context_ = s_.read_app_context();
    log::info(kTarget, "[worker] started");
    for (;;) {
      std::optional<AudioChunk> message;
      // The cancel flag is read only after a message has arrived, so setting it does not by itself
      // wake a worker that waits here. A received but empty message is the end mark, unlike a
      // closed channel, where nothing is received.
      if (s_.chunks.recv(message) != ChunkChannel::Status::Received) break;  // every sender gone
      if (s_.cancel_flag && s_.cancel_flag->load()) {
        store_deferred_unchanged();
        log::info(kTarget, "[worker] cancel_flag set — exiting");
        break;
      }
      if (!message) {
        store_deferred_unchanged();
        log::info(kTarget, "[worker] received None sentinel — exiting");
        break;
      }
      // The held-back chunk is settled before the new one is processed: its text is stored first,
      // and the trim of the new chunk then works against the retried text in last_. The samples
      // must be lent to the retry here, since process() takes the message over.
      if (deferred_) {
        auto deferred = std::move(*deferred_);
        deferred_.reset();
        auto text = run_bilateral_retry(session(), deferred, message->samples, deferred_overlap_secs_,
                                        deferred_before_ ? &*deferred_before_ : nullptr);
        if (last_ && last_->chunk_idx == deferred.chunk_idx) last_->text = text;
        // A changed text no longer matches the recorded word times. Without words, same_time_run()
        // finds no match for this seam instead of comparing times that belong to another text.
        if (text != deferred.text) deferred_seam_.words.clear();
        store(deferred.chunk_idx, std::move(text), std::move(deferred_seam_));
      }
      process(std::move(*message));
    }
    log::info(kTarget, "[worker] thread exited cleanly");
  }

 private:
  ChunkTextSession session() {
    return ChunkTextSession{*s_.engine,  app_context_,         *s_.telemetry, *s_.stats, s_.session_id,
                            s_.is_parakeet_v3, s_.selected_language, s_.language_identifier.get()};
  }

  // The seam record goes first: the texts are what the preview and the assembly read.
  void store(uint64_t chunk_idx, std::string text, ChunkSeam seam) {
    if (s_.chunk_seams) {
      std::lock_guard lock(s_.chunk_seams->mutex);
      s_.chunk_seams->value.push_back(std::move(seam));
    }
    push_chunk_text(*s_.chunk_texts, s_.emit_preview, s_.operation_id, chunk_idx, std::move(text));
  }

  // Used when no following audio will come: the held text is stored as it stood after the filters,
  // with its seam words intact.
  void store_deferred_unchanged() {
    if (!deferred_) return;
    store(deferred_->chunk_idx, std::move(deferred_->text), std::move(deferred_seam_));
    deferred_.reset();
  }

  void finish_one() { s_.pending_chunks->fetch_sub(1); }

  void process(AudioChunk chunk) {
    log::info(kTarget, "[worker] processing chunk idx={} samples={}", chunk.chunk_idx, chunk.samples.size());
    const ChunkFacts facts{chunk.chunk_idx, chunk.samples.size(), chunk.overlap_secs, chunk.is_final};
    // Stays empty unless is_parakeet_v3 is set. The copy feeds the trim, the language retry, the
    // next tail_ and, for a held-back chunk, the later retry.
    std::vector<float> kept;
    if (s_.is_parakeet_v3) kept = chunk.samples;
    const auto started = s_.clock->steady_now();
    auto output = s_.engine->recognize_speech(chunk.samples, app_context_);
    if (!output) {
      // A failed chunk stores neither text nor seam and leaves last_ and tail_ at the chunk before
      // it. It must still lower pending_chunks, as the other ways out of process() do.
      s_.failed_chunks->fetch_add(1);
      s_.telemetry->log_chunk_error(s_.session_id, facts.chunk_idx, output.error().message);
      log::warn(kTarget, "Chunk transcription failed for chunk {}: {}", facts.chunk_idx, output.error().message);
      finish_one();
      return;
    }
    const auto took = s_.clock->steady_now() - started;
    // A negative span would wrap to a huge unsigned number, so it counts as 0.
    const uint64_t latency_ms =
        took.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    s_.telemetry->log_chunk_text_stage(s_.session_id, facts.chunk_idx, "raw_engine_output", output->text);

    const auto ctx = session();
    auto trim = trim_chunk_overlap(ctx, facts, kept, *output, latency_ms, last_ ? &*last_ : nullptr);
    // Kept for comparison: the retry and the filters below may change the text, and word times are
    // valid only while it equals this one.
    const std::string trimmed_text = trim.text;
    std::string text = std::move(trim.text);
    ChunkSeam seam{facts.chunk_idx, facts.sample_count, facts.overlap_secs, trim.holds_overlap, std::move(trim.words),
                   std::move(trim.left_out)};
    // tail_ still holds the end of the preceding chunk here; it is replaced by this chunk's own
    // end only after the retry.
    if (s_.is_parakeet_v3 && !facts.is_final && !tail_.empty())
      text = run_language_context_retry(ctx, facts, text, kept, tail_, last_ ? &*last_ : nullptr);

    std::vector<float> preceding_tail;
    if (s_.is_parakeet_v3) {
      preceding_tail = tail_;
      // A chunk shorter than kTailBufferSamples is kept whole, so the iterator never moves before
      // the start of the buffer.
      const size_t keep = std::min<size_t>(kept.size(), kTailBufferSamples);
      tail_.assign(kept.end() - static_cast<std::ptrdiff_t>(keep), kept.end());
    }

    const uint64_t words_before = diagnostics::whitespace_word_count(text);
    auto filtered = apply_chunk_text_filters(ctx, facts, std::move(text), words_before);
    text = std::move(filtered.text);
    // The words' times describe the stored text only when nothing after the trim changed it.
    if (text != trimmed_text) seam.words.clear();

    if (s_.is_parakeet_v3 && !facts.is_final && check_chunk_deferral(ctx, facts, text)) {
      // Its text comes from the retry once the next chunk is here.
      deferred_before_ = last_;
      deferred_overlap_secs_ = facts.overlap_secs;
      deferred_seam_ = std::move(seam);
      // Overwrites last_, so deferred_before_ must have copied it first. The words are left empty
      // because the retry may still replace the text.
      remember(facts, text, {});
      deferred_ = DeferredChunk{facts.chunk_idx, std::move(text), std::move(kept), std::move(preceding_tail)};
      // pending_chunks falls although the text is not stored yet; that happens at the next
      // message, so a zero count does not prove that every text is in chunk_texts.
      finish_one();
      return;
    }
    if (s_.is_parakeet_v3) count(facts, text, trim.trimmed, words_before, filtered.blocklist_dropped);
    // The words' times describe the stored text only when nothing after the trim changed it.
    remember(facts, text, text == trimmed_text && output->words ? *output->words : std::vector<transcription::TimedWord>{});
    // Moves the text away, so count() and remember() have to come before it.
    store(facts.chunk_idx, std::move(text), std::move(seam));
    finish_one();
  }

  void remember(const ChunkFacts& facts, const std::string& text, std::vector<transcription::TimedWord> words) {
    last_ = SeamNeighbour{facts.chunk_idx, facts.sample_count, text, std::move(words)};
  }

  void count(const ChunkFacts& facts, const std::string& text, bool trimmed, uint64_t words_before, bool filtered) {
    const uint64_t words = diagnostics::whitespace_word_count(text);
    std::lock_guard lock(s_.stats->mutex);
    auto& st = s_.stats->value;
    ++st.total_chunks;
    st.output_words += words;
    if (facts.is_final) {
      st.final_chunk_words = words;
      st.final_chunk_samples = facts.sample_count;
    }
    // words_before was taken after the trim and before the filters: a trimmed chunk of 2 words
    // that a filter empties adds 2. The comparison keeps the unsigned difference from wrapping.
    if (trimmed) st.trimmed_words_total += words_before > words ? words_before - words : 0;
    if (is_blank(text)) {
      ++st.empty_chunks;
      // A blank final chunk is left out here; this count is one of the signs
      // should_run_full_audio_recovery() reads.
      if (!facts.is_final) ++st.empty_nonfinal_chunks;
    }
    if (!trimmed) ++st.chunks_without_word_timestamps;
    if (filtered) ++st.filtered_chunks;
  }

  ChunkWorkerState& s_;
  std::optional<context::AppTranscriptionContext> app_context_;
  std::vector<float> tail_;  // the end of the latest chunk transcribed
  std::optional<DeferredChunk> deferred_;
  std::optional<SeamNeighbour> last_;  // the chunk stored last, for the next one's seam
  // The seam of the deferred chunk: the chunk before it and its overlap.
  std::optional<SeamNeighbour> deferred_before_;
  float deferred_overlap_secs_ = 0.0f;
  ChunkSeam deferred_seam_;
};

}  // namespace

void push_chunk_text(Guarded<ChunkTexts>& chunk_texts, const PreviewEmitter& emit_preview, uint64_t operation_id,
                     uint64_t chunk_idx, std::string text) {
  std::string preview;
  {
    std::lock_guard lock(chunk_texts.mutex);
    chunk_texts.value.emplace_back(chunk_idx, std::move(text));
    // The views point into the stored strings, so the lock is held until they have been joined.
    // Blank texts stay stored but add no extra space to the preview.
    std::vector<std::pair<uint64_t, std::string_view>> shown;
    for (const auto& [idx, stored] : chunk_texts.value) {
      auto t = trim_unicode_whitespace(stored);
      if (!t.empty()) shown.emplace_back(idx, t);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (const auto& [idx, t] : shown) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    preview = diagnostics::first_chars(joined, kPreviewChars);
  }
  // Called after the lock is released, so a slow callback, or one that reads the chunk texts, does
  // not block on this mutex.
  if (!preview.empty() && emit_preview) emit_preview(operation_id, page_events::PreviewStage::recording, preview);
}

// The worker refers to `state`, which as a parameter outlives it. A standard exception ends the
// whole loop, not just the current chunk, and is caught here because one that left a thread's
// function would terminate the process.
void run_chunk_worker(ChunkWorkerState state) {
  try {
    ChunkWorker(state).run();
  } catch (const std::exception& error) {
    log::error(kTarget, "[worker] stopped by an error: {}", error.what());
    log::info(kTarget, "[worker] thread exited cleanly");
  }
}

}  // namespace quillora::dictation
