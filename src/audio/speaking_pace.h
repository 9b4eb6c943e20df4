#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "core/clock.h"

// Learns the user's pauses between words into a personal silence threshold.
namespace quillora::audio {

inline constexpr size_t kPauseHistoryLength = 10;
inline constexpr size_t kPausesBeforeLearning = 5;
inline constexpr uint64_t kMinCountedPauseMs = 80;
inline constexpr uint64_t kMaxCountedPauseMs = 1800;
inline constexpr uint64_t kMinLearnedPauseMs = 300;
inline constexpr uint64_t kMaxLearnedPauseMs = 3000;

// The threshold for a pause history: the upper median × 1.5, truncated, kept within
// [300, 3000] ms. An empty history gives 0.
uint64_t learned_pause_threshold(std::span<const uint64_t> pauses);

// The tracker's state and per-frame step. The stored pauses (the `speaking_rate_pauses`
// setting) come in at construction and go back out through pause_history(); time is read
// from the monotonic clock, so a change of the wall clock cannot make or break a pause.
class SpeakingPaceTracker {
 public:
  explicit SpeakingPaceTracker(std::span<const uint64_t> stored_pauses, const Clock& clock = system_clock());

  // The per-frame step (a speech-activity callback's body); works on `rms` alone.
  void on_frame(float rms);
  // At a recording's start: the silence clock, the smoothed level and the peak start over.
  void reset_for_recording();

  // The pauses to store, oldest first.
  std::vector<uint64_t> pause_history() const;
  // The learned silence threshold in ms; 0 while nothing has been learned.
  uint64_t learned_pause_ms() const { return learned_pause_ms_.load(); }

  float smoothed_level() const { return smoothed_level_.load(); }
  float peak_level() const { return peak_level_.load(); }

 private:
  static constexpr int64_t kNoSilence = -1;
  int64_t now_ms() const;

  const Clock& clock_;
  mutable std::mutex history_mutex_;
  std::deque<uint64_t> pause_history_;
  std::atomic<uint64_t> learned_pause_ms_{0};
  std::atomic<int64_t> silence_since_ms_{kNoSilence};
  std::atomic<float> smoothed_level_{0.0f};
  std::atomic<float> peak_level_{0.0f};
};

}  // namespace quillora::audio
