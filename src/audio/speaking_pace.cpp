/*
 * Times the gaps between stretches of sound and derives a silence threshold from the latest ones.
 * Each frame updates a smoothed level and its peak; the first quiet frame starts a gap and the
 * next sounding one ends it. Gaps of a plausible length join a bounded history, guarded by a
 * mutex, while the other changing values are atomics that can be read without it. A reset for a
 * recording keeps the history and the threshold.
 */
#include "audio/speaking_pace.h"

#include <algorithm>
#include <chrono>

namespace quillora::audio {

uint64_t learned_pause_threshold(std::span<const uint64_t> pauses) {
  if (pauses.empty()) return 0;
  std::vector<uint64_t> sorted(pauses.begin(), pauses.end());
  std::sort(sorted.begin(), sorted.end());
  // For 200, 300, 400 and 500 the upper median is 400, giving 600; five pauses of 100 give 150,
  // raised to 300.
  auto threshold = static_cast<uint64_t>(static_cast<double>(sorted[sorted.size() / 2]) * 1.5);
  return std::clamp(threshold, kMinLearnedPauseMs, kMaxLearnedPauseMs);
}

SpeakingPaceTracker::SpeakingPaceTracker(std::span<const uint64_t> stored_pauses, const Clock& clock) : clock_(clock) {
  size_t n = std::min(stored_pauses.size(), kPauseHistoryLength);
  pause_history_.assign(stored_pauses.begin(), stored_pauses.begin() + static_cast<std::ptrdiff_t>(n));
  if (pause_history_.size() >= kPausesBeforeLearning) {
    std::vector<uint64_t> values(pause_history_.begin(), pause_history_.end());
    learned_pause_ms_.store(learned_pause_threshold(values));
  }
}

int64_t SpeakingPaceTracker::now_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch()).count();
  // Never negative, because -1 marks that no silence is running.
  return std::max<int64_t>(ms, 0);
}

void SpeakingPaceTracker::on_frame(float rms) {
  const int64_t now = now_ms();
  const float level = 0.8f * smoothed_level_.load() + 0.2f * rms;
  smoothed_level_.store(level);
  const float peak = peak_level_.load();
  if (level > peak) peak_level_.store(level);
  // Judged against the peak from before this frame, so the first frame after a reset counts as
  // quiet. With a peak of 0.1, sound needs a level above 0.015.
  const bool sound = peak > 0.003f && level > 0.15f * peak;
  if (!sound) {
    int64_t expected = kNoSilence;
    // Succeeds only on the first quiet frame; later ones leave the start time alone.
    silence_since_ms_.compare_exchange_strong(expected, now);
    return;
  }
  const int64_t since = silence_since_ms_.exchange(kNoSilence);
  if (since == kNoSilence) return;
  const uint64_t pause = now > since ? static_cast<uint64_t>(now - since) : 0;
  if (pause < kMinCountedPauseMs || pause > kMaxCountedPauseMs) return;
  std::lock_guard lock(history_mutex_);
  pause_history_.push_back(pause);
  while (pause_history_.size() > kPauseHistoryLength) pause_history_.pop_front();
  if (pause_history_.size() >= kPausesBeforeLearning) {
    std::vector<uint64_t> values(pause_history_.begin(), pause_history_.end());
    learned_pause_ms_.store(learned_pause_threshold(values));
  }
}

void SpeakingPaceTracker::reset_for_recording() {
  silence_since_ms_.store(kNoSilence);
  smoothed_level_.store(0.0f);
  peak_level_.store(0.0f);
}

std::vector<uint64_t> SpeakingPaceTracker::pause_history() const {
  std::lock_guard lock(history_mutex_);
  return {pause_history_.begin(), pause_history_.end()};
}

}  // namespace quillora::audio
