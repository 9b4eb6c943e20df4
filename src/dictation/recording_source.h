#pragma once

#include <cstdint>
#include <vector>

// The running recording as the chunked dictation reads it. Sample offsets are absolute:
// they count from the recording's first sample, also once the recorder's 300 s cap has
// dropped the oldest samples.
namespace quillora::dictation {

struct RecordingLook {
  enum class Outcome {
    Taken,        // the samples below hold the recording from `first_sample` on
    NoRecording,  // no recording runs
    NoRecorder,   // no recorder, or no answer within a second
  };
  Outcome outcome = Outcome::NoRecording;
  std::vector<float> samples;
  uint64_t first_sample = 0;   // absolute index of samples[0]
  uint64_t total_samples = 0;  // samples recorded so far
};

// A stopped recording and the absolute index of its first sample.
struct KeptRecording {
  std::vector<float> samples;
  uint64_t first_sample = 0;
};

}  // namespace quillora::dictation
