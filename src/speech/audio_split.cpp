/*
 * Plans the cuts from left to right: each round picks one cut near the limit of the current piece,
 * the next piece starts there, and the loop ends when the rest fits.
 */
#include "speech/audio_split.h"

#include <algorithm>

namespace quillora::speech {

std::vector<size_t> plan_split_points(std::span<const float> samples, const SplitPlan& plan) {
  std::vector<size_t> cuts;
  const size_t n = samples.size();
  const size_t align = std::max<size_t>(1, plan.align);
  // A limit of at least one `align` puts `last` beyond the aligned `start`, so each round moves
  // forward.
  if (plan.max_samples < align || n <= plan.max_samples) return cuts;
  const size_t half = plan.window / 2;

  std::vector<double> energy;  // prefix sums of squares over one search range
  size_t start = 0;
  while (n - start > plan.max_samples) {
    const size_t limit = start + plan.max_samples;
    const size_t earliest = limit > plan.search_samples ? std::max(start + align, limit - plan.search_samples)
                                                        : start + align;
    // With align 10, limit 95 and search 30, earliest is 65 and the candidates are 70, 80 and 90.
    // With search 3, first would be 100, so only 90 remains.
    size_t first = (earliest + align - 1) / align * align;
    const size_t last = limit / align * align;
    if (first > last) first = last;

    // Prefix sums make each window's energy one subtraction; only this range is summed.
    const size_t lo = first > half ? first - half : 0;
    const size_t hi = std::min(n, last + (plan.window - half));
    energy.assign(hi - lo + 1, 0.0);
    for (size_t i = lo; i < hi; ++i) energy[i - lo + 1] = energy[i - lo] + static_cast<double>(samples[i]) * samples[i];
    auto window_energy = [&](size_t at) {
      const size_t a = (at > half ? at - half : 0) - lo;
      const size_t b = std::min(n, at + (plan.window - half)) - lo;
      return energy[b] - energy[a];
    };

    size_t best = last;
    double best_energy = window_energy(last);
    for (size_t at = last; at >= first && at > start; at -= align) {
      const double e = window_energy(at);
      if (e < best_energy) {
        best_energy = e;
        best = at;
      }
      // `at` is unsigned, so subtracting past zero would wrap around.
      if (at < align) break;
    }
    cuts.push_back(best);
    start = best;
  }
  return cuts;
}

}  // namespace quillora::speech
