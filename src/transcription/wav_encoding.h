#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace quillora::transcription {

// One float sample as a signed 16-bit PCM value: times 32767, clamped to
// [-32768, 32767], truncated toward zero; NaN gives 0.
int16_t pcm16_sample(float sample);

// A whole WAV file in memory: RIFF, PCM 16-bit, mono, 16000 Hz.
Result<std::string> encode_wav_pcm16(std::span<const float> samples);

}  // namespace quillora::transcription
