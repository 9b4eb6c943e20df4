/*
 * Cuts a running recording into chunks and hands them to a channel. The loop in
 * run_chunk_dispatcher sleeps, then calls tick, which reads the cursor, copies the recording from
 * the overlap start on, and chooses between waiting, an interval cut and a pause cut. A cut may
 * still be deferred or dropped as quiet; otherwise send_chunk queues it and moves the cursor. The
 * cursor's dispatched_samples marks the end of what is settled, so leaving it in place makes a
 * later tick look at the same audio again.
 */
#include "dictation/chunk_dispatcher.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/log.h"
#include "diagnostics/telemetry.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";
constexpr uint64_t kPauseWindowSamples = 9600;  // 0.6 s
constexpr float kPauseEnergy = 1e-5f;
constexpr uint64_t kPauseMinNewSamples = 24000;  // 1.5 s
constexpr uint64_t kStuckAfterSecs = 300;
constexpr uint64_t kStuckEverySecs = 60;

float seconds_of(uint64_t samples) { return static_cast<float>(samples) / 16000.0f; }

uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

SignalLevels signal_levels(std::span<const float> samples) {
  SignalLevels levels;
  if (samples.empty()) return levels;
  float sum = 0.0f;
  for (float s : samples) {
    sum += s * s;
    levels.peak = std::max(levels.peak, std::fabs(s));
  }
  levels.mean_square = sum / static_cast<float>(samples.size());
  levels.rms = std::sqrt(levels.mean_square);
  return levels;
}

// All three limits must hold. Since a pause cut needs 24000 new samples, this concerns parts from
// 1.5 s up to 2.8 s (44800 samples).
bool is_low_signal_pause_part(std::span<const float> new_part) {
  const auto l = signal_levels(new_part);
  return seconds_of(new_part.size()) <= 2.8f && l.rms < 0.0035f && l.peak < 0.04f;
}

// The longer the part, the quieter it must be: below 1e-9 mean square at any length, below 1e-8 up
// to 64000 samples (4 s), and up to 2.2 s an rms under 0.0015, about 2.25e-6 mean square, if the
// peak is low too.
bool is_silent_pause_part(std::span<const float> new_part) {
  const auto l = signal_levels(new_part);
  if (l.mean_square < 1e-9f) return true;
  if (new_part.size() < 64001 && l.mean_square < 1e-8f) return true;
  return l.rms < 0.0015f && seconds_of(new_part.size()) <= 2.2f && l.peak < 0.01f;
}

// started_ reads the clock through s_, so s_ must stay declared before it.
ChunkDispatcher::ChunkDispatcher(ChunkDispatcherState state) : s_(std::move(state)), started_(s_.clock->steady_now()) {}

void ChunkDispatcher::warn_if_stuck() {
  const auto ran = s_.clock->steady_now() - started_;
  const uint64_t secs = ran.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(ran).count());
  // The first warning is due at 300 s, when last_warn_secs_ is still 0; after one at 300 the next
  // waits until 360.
  const uint64_t since = secs > last_warn_secs_ ? secs - last_warn_secs_ : 0;
  if (secs < kStuckAfterSecs || since < kStuckEverySecs) return;
  last_warn_secs_ = secs;
  log::warn(kTarget,
            "[sampler] session_id={} still running after {}s ({} chunks dispatched) — possible stuck session "
            "(diagnostic)",
            s_.session_id, secs, sent_);
}

void ChunkDispatcher::add_stat(uint64_t ChunkSessionStats::*counter) {
  if (!s_.stats) return;
  std::lock_guard lock(s_.stats->mutex);
  ++(s_.stats->value.*counter);
}

void ChunkDispatcher::reject_candidate(uint64_t idx, const std::string& flush, uint64_t new_samples, uint64_t total,
                                       uint64_t overlap, uint64_t pending, const char* reason) {
  s_.telemetry->log_chunk_candidate({s_.session_id, idx, flush, new_samples, total, overlap, seconds_of(overlap),
                                     pending, false, reason});
  add_stat(&ChunkSessionStats::chunk_candidates_rejected);
}

bool ChunkDispatcher::tick() {
  warn_if_stuck();
  // Only this thread moves the cursor, so it can be read before the recording is.
  uint64_t done = 0;
  uint64_t idx = 0;
  {
    // The lock covers the read alone, so nobody waits on the cursor while the snapshot is taken.
    std::lock_guard lock(s_.cursor->mutex);
    done = s_.cursor->value.dispatched_samples;
    idx = s_.cursor->value.next_chunk_idx;
  }
  // Nothing before the earliest overlap start is ever needed: copy from there on.
  const uint64_t from = done - std::min(s_.chunk_overlap_samples, done);
  auto look = s_.snapshot(from);
  if (look.outcome != RecordingLook::Outcome::Taken) return false;
  const uint64_t total = look.total_samples;
  const uint64_t first = std::min(look.first_sample, total);
  const uint64_t fresh = total > done ? total - done : 0;
  const uint64_t interval = s_.chunk_interval_samples;
  // The samples from absolute index `a` to `b`, as far as the copy holds them.
  auto slice = [&](uint64_t a, uint64_t b) {
    // Clamping a first and then b against a keeps both subtractions from wrapping below zero; the
    // min calls keep the span inside the copied samples.
    a = std::clamp(a, first, total);
    b = std::clamp(b, a, total);
    const size_t at = static_cast<size_t>(std::min<uint64_t>(a - first, look.samples.size()));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(b - a, look.samples.size() - at));
    return std::span<const float>(look.samples).subspan(at, n);
  };

  float energy = -1.0f;
  bool pause = false;
  if (s_.is_parakeet_v3 && fresh >= kPauseMinNewSamples && fresh < interval) {
    energy = signal_levels(slice(total - std::min(kPauseWindowSamples, total), total)).mean_square;
    pause = energy < kPauseEnergy;
  }
  if (fresh < interval && !pause) return true;
  const bool interval_cut = fresh >= interval;
  const std::string flush = interval_cut ? "interval" : "vad";

  // Leaving the cursor alone keeps the audio for a later tick, when the cut is decided anew.
  if (const uint64_t pending = s_.pending_chunks->load(); pending > 0) {
    if (s_.is_parakeet_v3)
      reject_candidate(idx, flush, fresh, total, s_.chunk_overlap_samples, pending, "pending_background_limit");
    return true;
  }

  const uint64_t want_overlap = skip_overlap_ ? 0 : std::min(s_.chunk_overlap_samples, done);
  // An interval cut ends one interval after the last cut, however late it comes: with done at
  // 80000, an interval of 160000 and a total of 250000, end is 240000 and 10000 samples stay for
  // the next chunk.
  const uint64_t end = interval_cut ? done + interval : total;
  const auto chunk = slice(done - want_overlap, end);
  const auto new_part = slice(done, end);
  // Past the recorder's cap the oldest samples may be gone: the overlap is what is left.
  const uint64_t overlap = chunk.size() - new_part.size();
  const float overlap_secs = seconds_of(overlap);

  // The part stays undispatched and joins the audio of later ticks. Clearing skip_overlap_ and
  // setting next_overlaps belong together: the two flags get opposite values in each branch that
  // sets them.
  if (!interval_cut && s_.is_parakeet_v3 && !new_part.empty() && is_low_signal_pause_part(new_part)) {
    reject_candidate(idx, "vad", fresh, total, overlap, 0, "vad_short_deferred_low_signal");
    skip_overlap_ = false;
    std::lock_guard lock(s_.cursor->mutex);
    s_.cursor->value.next_overlaps = true;
    return true;
  }
  log_accepted({idx, flush, fresh, total, overlap, overlap_secs, energy, interval_cut}, new_part);

  // Advancing the cursor without sending discards this audio, while the chunk index stays free for
  // the next chunk.
  if (!interval_cut && s_.is_parakeet_v3 && !new_part.empty() && is_silent_pause_part(new_part)) {
    std::lock_guard lock(s_.cursor->mutex);
    s_.cursor->value.dispatched_samples = end;
    s_.cursor->value.next_overlaps = false;
    skip_overlap_ = true;
    return true;
  }

  return send_chunk(chunk, idx, end, overlap_secs, interval_cut);
}

void ChunkDispatcher::log_accepted(const Candidate& c, std::span<const float> new_part) {
  if (s_.is_parakeet_v3) {
    if (sent_ == 0)
      s_.telemetry->log_first_chunk_dispatch(
          {s_.session_id, c.idx, whole_ms(s_.clock->steady_now() - s_.record_start), c.fresh, c.total, c.flush});
    s_.telemetry->log_chunk_candidate({s_.session_id, c.idx, c.flush, c.fresh, c.total, c.overlap, c.overlap_secs, 0,
                                       true, c.interval_cut ? "interval_reached" : "vad_pause_detected"});
    add_stat(&ChunkSessionStats::chunk_candidates_sent);
  }
  const auto levels = signal_levels(new_part);
  s_.telemetry->log_chunk_sent({s_.session_id, c.idx, c.flush, c.fresh, c.total, c.energy, levels.rms, levels.peak,
                                c.overlap, c.overlap_secs});
}

bool ChunkDispatcher::send_chunk(std::span<const float> chunk, uint64_t idx, uint64_t end, float overlap_secs,
                                 bool interval_cut) {
  // Counted before sending, so a receiver that takes the chunk at once finds it in the count; a
  // failed send takes it back.
  s_.pending_chunks->fetch_add(1);
  AudioChunk message{std::vector<float>(chunk.begin(), chunk.end()), idx, overlap_secs, false};
  if (!s_.chunk_sender.send(std::move(message))) {
    s_.pending_chunks->fetch_sub(1);
    return false;
  }
  {
    std::lock_guard lock(s_.cursor->mutex);
    s_.cursor->value.dispatched_samples = end;
    s_.cursor->value.next_chunk_idx = idx + 1;
    s_.cursor->value.next_overlaps = interval_cut;
  }
  ++sent_;
  // A pause cut ends in quiet, so the next chunk starts without overlap; an interval cut may split
  // a word and needs it.
  skip_overlap_ = !interval_cut;
  return true;
}

void ChunkDispatcher::finish() {
  const auto ran = s_.clock->steady_now() - started_;
  const auto secs = ran.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(ran).count();
  log::info(kTarget, "[sampler] exiting — ran {}s, {} chunks dispatched", secs, sent_);
}

void run_chunk_dispatcher(ChunkDispatcherState state) {
  // Copied out first, because state is moved into the dispatcher below.
  auto sleep = state.sleep;
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  ChunkDispatcher dispatcher(std::move(state));
  // An exception leaving a thread's function ends the process, so a std::exception from a tick is
  // logged and finish still runs.
  try {
    for (;;) {
      sleep(ChunkDispatcher::kTick);
      if (!dispatcher.tick()) break;
    }
  } catch (const std::exception& error) {
    log::error(kTarget, "[sampler] stopped by an error: {}", error.what());
  }
  dispatcher.finish();
}

}  // namespace quillora::dictation
