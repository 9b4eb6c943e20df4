/*
 * Turns frame-by-frame speaker probabilities into timed segments. Each speaker's track is pulled
 * out, smoothed by median_filter, cut into runs, padded, filtered by length and merged, before the
 * speakers are joined and sorted by start.
 */
#include "speech/diarization_segments.h"

#include <algorithm>

namespace quillora::speech {

std::vector<float> median_filter(std::span<const float> values, int window) {
  std::vector<float> out(values.begin(), values.end());
  if (window <= 1) return out;
  const auto n = static_cast<std::ptrdiff_t>(values.size());
  const std::ptrdiff_t before = window / 2;
  std::vector<float> scratch;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - before);
    // A window of 11 reaches 5 frames to each side. At i = 0 only frames 0 to 5 exist, and index 3
    // of those six in sorted order is taken.
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(n, i - before + window);
    scratch.assign(values.begin() + lo, values.begin() + hi);
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    out[static_cast<size_t>(i)] = *middle;
  }
  return out;
}

std::vector<SpeakerSegment> probabilities_to_segments(std::span<const float> probabilities,
                                                      const DiarizationSettings& settings, float frame_secs) {
  // Whole division ignores values left over from an incomplete last frame.
  const size_t frames = probabilities.size() / kDiarizationSpeakers;
  std::vector<SpeakerSegment> all;
  std::vector<float> track(frames);
  for (uint32_t speaker = 0; speaker < kDiarizationSpeakers; ++speaker) {
    for (size_t t = 0; t < frames; ++t) track[t] = probabilities[t * kDiarizationSpeakers + speaker];
    const auto smooth = median_filter(track, settings.median_window);

    std::vector<SpeakerSegment> segments;
    auto add = [&](size_t open, size_t close) {
      const float start = std::max(0.0f, static_cast<float>(open) * frame_secs - settings.pad_onset);
      const float end = static_cast<float>(close) * frame_secs + settings.pad_offset;
      // The padding counts towards the length. With the defaults, 3 frames away from the start
      // last 0.24 + 0.308 = 0.548 s and stay; 2 frames reach 0.468 s and go.
      if (end - start >= settings.min_duration_on) segments.push_back({speaker, start, end});
    };
    bool active = false;
    size_t opened = 0;
    for (size_t t = 0; t < frames; ++t) {
      // Between the two thresholds the state holds: 0.6 keeps an open run going but does not open
      // one.
      if (!active && smooth[t] >= settings.onset) {
        active = true;
        opened = t;
      } else if (active && smooth[t] < settings.offset) {
        active = false;
        add(opened, t);
      }
    }
    if (active) add(opened, frames);

    std::vector<SpeakerSegment> merged;
    for (const auto& s : segments) {
      // The gap is measured between padded segments and is negative when they overlap, which also
      // merges them. By default 7 silent frames leave 0.252 s and merge; 8 leave 0.332 s and do
      // not.
      if (!merged.empty() && s.start - merged.back().end < settings.min_duration_off) {
        merged.back().end = std::max(merged.back().end, s.end);
      } else {
        merged.push_back(s);
      }
    }
    all.insert(all.end(), merged.begin(), merged.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return all;
}

}  // namespace quillora::speech
