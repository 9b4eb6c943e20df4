/*
 * Computes one softmax entry; subtracting the largest logit first keeps the exponents at or below
 * zero, so exp cannot overflow.
 */
#include "speech/token_probability.h"

#include <cmath>

namespace quillora::speech {

float softmax_at(std::span<const float> logits, size_t index, float max) {
  const float* v = logits.data();
  const size_t n = logits.size();
  float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
  for (size_t i = 0; i < n; ++i) sum += std::exp(v[i] - max);
  return std::exp(v[index] - max) / sum;
}

}  // namespace quillora::speech
