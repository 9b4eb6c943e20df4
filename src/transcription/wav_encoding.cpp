/*
 * Builds a WAV file in a string by appending a fixed 44-byte header and then each sample as two
 * bytes. The size is checked before anything is written, so a failure leaves no partial output.
 */
#include "transcription/wav_encoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quillora::transcription {

namespace {
// Low byte first, as RIFF requires, whatever the byte order of the machine.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
}  // namespace

int16_t pcm16_sample(float sample) {
  // Must come before the clamp, which lets NaN through; converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  // The scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, so -32768 comes only from
  // samples below -1.0. 0.5 becomes 16383.
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::trunc(scaled));
}

Result<std::string> encode_wav_pcm16(std::span<const float> samples) {
  // The size fields are 32-bit: a longer recording has no WAV form.
  const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
  if (data_bytes + 36 > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("Failed to finalize WAV buffer: {}", "the audio is too long for a WAV file"));
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file, hence 36 and not 44.
  put_u32(out, static_cast<uint32_t>(36 + data_bytes));
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  // Bytes per second: 16000 samples of 2 bytes. It must change together with the rate or the
  // sample width.
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, static_cast<uint32_t>(data_bytes));
  for (float s : samples) put_u16(out, static_cast<uint16_t>(pcm16_sample(s)));
  return out;
}

}  // namespace quillora::transcription
