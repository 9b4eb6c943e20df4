#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "audio/speaking_pace.h"

namespace quillora::audio {
namespace {

using namespace std::chrono_literals;

TEST(SpeakingPace, ThresholdIsTheUpperMedianTimesOneAndAHalf) {
  struct Case {
    std::vector<uint64_t> pauses;
    uint64_t threshold;
  } cases[] = {
      {{100, 200, 300, 400, 500}, 450},
      {{100, 200, 300, 400, 500, 600}, 600},
      {{500, 100, 333, 400, 200}, 499},
      {{100, 100, 100, 100, 100}, 300},
      {{1800, 1800, 1800, 1800, 1800}, 2700},
      {{2000, 2000, 2000, 2000, 2000}, 3000},
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(learned_pause_threshold(c.pauses), c.threshold);
}

TEST(SpeakingPace, StoredPausesSeedTheHistory) {
  std::vector<uint64_t> twelve{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};
  SpeakingPaceTracker seeded(twelve);
  EXPECT_EQ(seeded.pause_history(), std::vector<uint64_t>(twelve.begin(), twelve.begin() + 10));
  EXPECT_EQ(seeded.learned_pause_ms(), 900u);  // upper median 600 × 1.5
  std::vector<uint64_t> three{100, 5000, 300};  // stored values are not filtered
  SpeakingPaceTracker few(three);
  EXPECT_EQ(few.pause_history(), three);
  EXPECT_EQ(few.learned_pause_ms(), 0u);
}

// Drives the tracker with frames: loud frames build the peak; a run of silent frames at
// one instant starts a silence; a loud frame `ms` later ends it.
class PaceDriver {
 public:
  explicit PaceDriver(SpeakingPaceTracker& tracker, ManualClock& clock) : tracker_(tracker), clock_(clock) {
    for (int i = 0; i < 30; ++i) tracker_.on_frame(1.0f);
  }
  void pause(int64_t ms) {
    for (int i = 0; i < 30; ++i) tracker_.on_frame(0.0f);
    clock_.advance(std::chrono::milliseconds(ms));
    tracker_.on_frame(1.0f);
    for (int i = 0; i < 30; ++i) tracker_.on_frame(1.0f);
  }

 private:
  SpeakingPaceTracker& tracker_;
  ManualClock& clock_;
};

TEST(SpeakingPace, PausesBetween80And1800MsAreCounted) {
  ManualClock clock;
  SpeakingPaceTracker tracker({}, clock);
  PaceDriver drive(tracker, clock);
  for (int64_t ms : {79, 80, 1800, 1801}) drive.pause(ms);
  EXPECT_EQ(tracker.pause_history(), (std::vector<uint64_t>{80, 1800}));
}

TEST(SpeakingPace, FifthPauseTeachesTheThresholdAndTheEleventhDropsTheOldest) {
  ManualClock clock;
  SpeakingPaceTracker tracker({}, clock);
  PaceDriver drive(tracker, clock);
  for (int64_t ms : {100, 200, 300, 400}) drive.pause(ms);
  EXPECT_EQ(tracker.learned_pause_ms(), 0u);
  drive.pause(500);
  EXPECT_EQ(tracker.learned_pause_ms(), 450u);
  for (int64_t ms : {600, 700, 800, 900, 1000, 1100}) drive.pause(ms);
  EXPECT_EQ(tracker.pause_history(), (std::vector<uint64_t>{200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}));
  EXPECT_EQ(tracker.learned_pause_ms(), 1050u);
}

TEST(SpeakingPace, QuietRecordingsCountNothingAndResetStartsOver) {
  ManualClock clock;
  std::vector<uint64_t> stored{300, 300, 300};
  SpeakingPaceTracker tracker(stored, clock);
  for (int i = 0; i < 50; ++i) {
    tracker.on_frame(0.002f);  // never above the 0.003 peak floor
    clock.advance(30ms);
  }
  EXPECT_EQ(tracker.pause_history(), stored);
  EXPECT_GT(tracker.peak_level(), 0.0f);
  tracker.reset_for_recording();
  EXPECT_EQ(tracker.peak_level(), 0.0f);
  EXPECT_EQ(tracker.smoothed_level(), 0.0f);
  // The first frames of a recording count as silence; the first sound ends it and counts.
  tracker.on_frame(1.0f);  // peak 0 before: silence starts now
  clock.advance(250ms);
  tracker.on_frame(1.0f);
  EXPECT_EQ(tracker.pause_history(), (std::vector<uint64_t>{300, 300, 300, 250}));
}

}  // namespace
}  // namespace quillora::audio
