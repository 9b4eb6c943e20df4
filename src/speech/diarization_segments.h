#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillora::speech {

inline constexpr size_t kDiarizationSpeakers = 4;
inline constexpr float kDiarizationFrameSecs = 0.08f;

struct SpeakerSegment {
  uint32_t speaker = 0;  // 0..3
  float start = 0.0f;    // seconds from the start of the audio
  float end = 0.0f;

  bool operator==(const SpeakerSegment&) const = default;
};

// How per-frame speaker probabilities become segments (frames of 0.08 s; the last four
// values are seconds).
struct DiarizationSettings {
  int median_window = 11;
  float onset = 0.641f;
  float offset = 0.561f;
  float pad_onset = 0.229f;
  float pad_offset = 0.079f;
  float min_duration_on = 0.511f;
  float min_duration_off = 0.296f;
};

// Centred median of `window` frames; near the ends the window holds only the frames
// that exist and the value is the sorted window's element at index n / 2. A window of 1
// or less leaves the values as they are.
std::vector<float> median_filter(std::span<const float> values, int window);

// Frame-major probabilities (frames x kDiarizationSpeakers) to segments: per speaker,
// median filter, onset/offset hysteresis, padding, dropping of short segments, merging
// of short gaps; then all speakers in one list by start (stable: speaker order on ties).
std::vector<SpeakerSegment> probabilities_to_segments(std::span<const float> probabilities,
                                                      const DiarizationSettings& settings,
                                                      float frame_secs = kDiarizationFrameSecs);

}  // namespace quillora::speech
