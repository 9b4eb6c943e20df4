#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "transcription/transcription_output.h"

namespace quillora::transcription {

// Signals that a first recognition pass may be poor, with their weights.
struct FirstPassAssessment {
  std::vector<uint8_t> codes;  // raised signal codes 0..7, ascending
  uint32_t word_count = 0;     // normalized words
  float score = 0.0f;          // sum of the raised signals' weights
  float duration_secs = 0.0f;
  float words_per_second = 0.0f;

  bool operator==(const FirstPassAssessment&) const = default;
};

FirstPassAssessment assess_parakeet_first_pass(std::string_view text, float duration_secs, std::string_view language,
                                               const std::vector<TimedWord>& words);

}  // namespace quillora::transcription
