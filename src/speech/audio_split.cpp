#include "speech/audio_split.h"

#include <algorithm>

namespace quillora::speech {

std::vector<size_t> plan_split_points(std::span<const float> samples, const SplitPlan& plan) {
  std::vector<size_t> cuts;
  const size_t n = samples.size();
  const size_t align = std::max<size_t>(1, plan.align);
  if (plan.max_samples < align || n <= plan.max_samples) return cuts;

  // Prefix sums of squares make each window's energy one subtraction.
  std::vector<double> energy(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) energy[i + 1] = energy[i] + static_cast<double>(samples[i]) * samples[i];
  const size_t half = plan.window / 2;
  auto window_energy = [&](size_t at) {
    const size_t lo = at > half ? at - half : 0;
    const size_t hi = std::min(n, at + (plan.window - half));
    return energy[hi] - energy[lo];
  };

  size_t start = 0;
  while (n - start > plan.max_samples) {
    const size_t limit = start + plan.max_samples;
    const size_t earliest = limit > plan.search_samples ? std::max(start + align, limit - plan.search_samples)
                                                        : start + align;
    size_t first = (earliest + align - 1) / align * align;
    size_t last = limit / align * align;
    if (first > last) first = last;
    size_t best = last;
    double best_energy = window_energy(last);
    for (size_t at = last; at >= first && at > start; at -= align) {
      const double e = window_energy(at);
      if (e < best_energy) {
        best_energy = e;
        best = at;
      }
      if (at < align) break;
    }
    cuts.push_back(best);
    start = best;
  }
  return cuts;
}

}  // namespace quillora::speech
