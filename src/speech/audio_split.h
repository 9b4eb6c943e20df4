#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quillora::speech {

struct SplitPlan {
  size_t max_samples = 0;     // longest piece
  size_t search_samples = 0;  // how far before the limit a cut may go
  size_t align = 1;           // cuts fall on multiples of this (the encoder frame)
  size_t window = 1;          // length of the stretch whose energy is compared
};

// The sample indices at which long audio is cut so that no piece is longer than
// `max_samples`: each cut lies at the quietest aligned point (least energy in a
// `window` around it) within the last `search_samples` before the limit; among equally
// quiet points the latest wins. Audio no longer than the limit gives no cut.
std::vector<size_t> plan_split_points(std::span<const float> samples, const SplitPlan& plan);

}  // namespace quillora::speech
