#pragma once

#include <cstddef>
#include <span>

namespace quillora::speech {

// exp(logits[index] - max) / sum(exp(logits - max)): the softmax at one entry, with
// `max` the largest logit. Built with vectorised exp (its own compile flags).
float softmax_at(std::span<const float> logits, size_t index, float max);

}  // namespace quillora::speech
