#include "dictation/session_assembly.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "diagnostics/telemetry.h"
#include "dictation/chunk_text_seams.h"
#include "text/protected_tokens.h"
#include "text/unicode_text.h"
#include "transcription/chunk_text.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {

namespace {

using Telemetry = diagnostics::TranscriptionTelemetry;

uint64_t word_count(std::string_view text) { return transcription::whitespace_words(text).size(); }

// A thread that ended by an unhandled failure counts as one that ended normally.
void run_quietly(const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (...) {
  }
}

bool send_quietly(const std::function<bool(std::optional<AudioChunk>)>& send, std::optional<AudioChunk> chunk) {
  if (!send) return false;
  try {
    return send(std::move(chunk));
  } catch (...) {
    return false;
  }
}

// The records of the stored texts and where their chunks start on the session's clock.
struct SeamRecords {
  std::map<uint64_t, const ChunkSeam*> by_idx;
  std::map<uint64_t, double> starts;

  explicit SeamRecords(const ChunkSeams& seams) : starts(chunk_starts(seams)) {
    for (const auto& s : seams) by_idx.emplace(s.chunk_idx, &s);
  }
  SeamSide side(uint64_t chunk_idx) const {
    SeamSide out;
    if (auto it = by_idx.find(chunk_idx); it != by_idx.end()) out.seam = it->second;
    if (auto it = starts.find(chunk_idx); it != starts.end()) out.start_secs = it->second;
    return out;
  }
};

using StoredText = std::pair<uint64_t, std::string_view>;

// The joints of a Parakeet V3 session: words the next text repeats of the same speech
// are dropped (see chunk_text_seams.h), and a text after a sentence that ends with "!",
// "?" or "…" starts with a capital; nothing else changes, neither case elsewhere
// (capitals carry meaning in German) nor punctuation.
std::string join_boundaries(const std::vector<StoredText>& texts, const SeamRecords& seams, Telemetry& telemetry,
                            uint64_t session_id) {
  std::vector<StoredText> kept;
  for (const auto& t : texts)
    if (!t.second.empty()) kept.push_back(t);
  if (kept.empty()) return {};
  std::string acc(kept[0].second);
  for (size_t i = 1; i < kept.size(); ++i) {
    const transcription::ChunkStitch s =
        stitch_seam(acc, seams.side(kept[i - 1].first), kept[i].second, seams.side(kept[i].first), 5);
    if (s.removed > 0) {
      diagnostics::AssemblyEventFields f;
      f.session_id = session_id;
      f.left_chunk_idx = i - 1;
      f.right_chunk_idx = i;
      f.words_removed = s.removed;
      telemetry.log_assembly_event(f);
    }
    transcription::append_stitch(acc, s, text::capitalize_first_unprotected);
  }
  return acc;
}

// Sessions of other models: each text loses what it repeats of the text stored before it.
std::string join_plain(const std::vector<StoredText>& texts, const SeamRecords& seams) {
  std::string out(texts[0].second);
  for (size_t i = 1; i < texts.size(); ++i)
    transcription::append_stitch(out, stitch_seam(texts[i - 1].second, seams.side(texts[i - 1].first),
                                                  texts[i].second, seams.side(texts[i].first), 8));
  return out;
}

void measure(std::span<const float> samples, float& rms, float& peak) {
  float sum = 0.0f;
  peak = 0.0f;
  for (float v : samples) {
    sum += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  rms = samples.empty() ? 0.0f : std::sqrt(sum / static_cast<float>(samples.size()));
}

uint64_t overlap_sample_count(float overlap_secs) {
  const float samples = static_cast<float>(kChunkSampleRate) * overlap_secs;
  if (!(samples > 0.0f)) return 0;
  if (samples >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<uint64_t>(samples);
}

// The audio after the dispatcher's last cut, when there is half a second of it, sent as
// the final chunk with the overlap before it; for Parakeet V3 only when that cut fell
// inside speech, where the word it cut is heard whole only with the overlap (a cut at a
// pause needs none).
void send_final_chunk(SessionAssemblyInput& input, std::span<const float> samples, const ChunkDispatchCursor& cursor,
                      Telemetry& telemetry) {
  ChunkingSession& session = input.session;
  const uint64_t dispatched = cursor.dispatched_samples;
  const uint64_t next_idx = cursor.next_chunk_idx;
  const uint64_t first = input.first_sample;
  const uint64_t end = first + samples.size();
  const bool with_overlap = !session.is_parakeet_v3 || cursor.next_overlaps;
  const uint64_t overlap = with_overlap ? std::min(session.chunk_overlap_samples, dispatched) : 0;
  const uint64_t begin = std::max(dispatched - overlap, first);
  if (begin >= end || end - begin < 8000) return;
  const uint64_t own_overlap = dispatched > begin ? std::min(dispatched, end) - begin : 0;
  const float overlap_secs = static_cast<float>(own_overlap) / static_cast<float>(kChunkSampleRate);
  const auto slice = samples.subspan(begin - first, end - begin);
  diagnostics::ChunkSentFields sent;
  sent.session_id = session.session_id;
  sent.chunk_idx = next_idx;
  sent.flush_type = "final";
  sent.new_samples = slice.size();
  sent.total_samples = end;
  sent.energy = -1.0f;
  measure(slice, sent.rms, sent.peak);
  sent.overlap_samples = overlap_sample_count(overlap_secs);
  sent.cutoff_secs = overlap_secs;
  telemetry.log_chunk_sent(sent);
  session.pending_chunks->fetch_add(1);
  AudioChunk chunk{std::vector<float>(slice.begin(), slice.end()), next_idx, overlap_secs, true};
  if (!send_quietly(input.send, std::move(chunk))) session.pending_chunks->fetch_sub(1);
}

}  // namespace

SessionAssemblyResult assemble_session_text(SessionAssemblyInput input, std::span<const float> samples) {
  ChunkingSession& session = input.session;
  const auto telemetry = session.telemetry ? session.telemetry : Telemetry::disabled();

  // 1. The dispatcher has ended once joined: its cursor is final.
  run_quietly(input.join_dispatcher);
  ChunkDispatchCursor cursor;
  {
    std::lock_guard lock(session.cursor->mutex);
    cursor = session.cursor->value;
  }

  // 2. The audio after the last cut, as the final chunk. Offsets are absolute; a slice
  // never reaches outside the recording handed in.
  const uint64_t end = input.first_sample + samples.size();
  send_final_chunk(input, samples, cursor, *telemetry);

  // 3. The end marker, then the worker: its texts and failures are complete after it.
  send_quietly(input.send, std::nullopt);
  run_quietly(input.join_worker);

  SessionAssemblyResult result;
  {
    // 4. Held until the result is made.
    std::lock_guard texts_lock(session.chunk_texts->mutex);
    auto& pairs = session.chunk_texts->value;
    result.chunk_count = pairs.size();
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.failed_chunks = session.failed_chunks->load();

    // 5. Joining.
    std::vector<StoredText> texts;
    texts.reserve(pairs.size());
    for (const auto& p : pairs) texts.emplace_back(p.first, p.second);
    if (texts.size() == 1) {
      result.text = std::string(texts[0].second);
    } else if (texts.size() >= 2) {
      // The worker has ended: nothing writes the records any more.
      ChunkSeams seam_records;
      if (session.chunk_seams) {
        std::lock_guard seams_lock(session.chunk_seams->mutex);
        seam_records = session.chunk_seams->value;
      }
      const SeamRecords seams(seam_records);
      result.text = session.is_parakeet_v3 ? join_boundaries(texts, seams, *telemetry, session.session_id)
                                           : join_plain(texts, seams);
    }

    // 7, 8. Closing records.
    telemetry->log_session_text_stage(session.session_id, "assembled_chunks", result.text);
    diagnostics::SessionEndFields end_fields;
    end_fields.session_id = session.session_id;
    end_fields.total_chunks = result.chunk_count;
    end_fields.failed_chunks = result.failed_chunks;
    end_fields.duration_samples = end;
    end_fields.assembled_text = result.text;
    telemetry->log_session_end(end_fields);

    // 9. The counters.
    if (session.is_parakeet_v3) {
      ChunkSessionStats snapshot;
      if (input.stats) {
        std::lock_guard stats_lock(input.stats->mutex);
        snapshot = input.stats->value;
      }
      snapshot.output_words = word_count(result.text);
      result.stats_snapshot = snapshot;
    }
  }
  return result;  // the input goes with it: the chunk channel closes
}

SessionAssemblyResult assemble_session_text(SessionAssemblyInput input, std::vector<float> samples) {
  auto result = assemble_session_text(std::move(input), std::span<const float>(samples));
  result.samples = std::move(samples);
  return result;
}

}  // namespace quillora::dictation
