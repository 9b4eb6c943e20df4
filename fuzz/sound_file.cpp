// A sound file the user supplies for the custom feedback sounds, decoded by
// audio::decode_sound_file (libsndfile: WAV, AIFF, AU, FLAC, Ogg and the rest). The
// input is written to a file first, as the decoder reads a path.
//
// Beyond not crashing: a decoded sound has a sample rate, 1 to 32 channels, whole frames
// and at most 60 seconds of them; and its buffer follows the samples actually decoded,
// not the length a header claims.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/feedback_sounds.h"
#include "core/paths.h"
#include "fuzz_support.h"

using namespace quillora;

namespace {
// Room for one block of decoding beyond what the samples need.
constexpr size_t kSlackSamples = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const std::filesystem::path file = [] {
    std::filesystem::create_directories(paths::app_data_dir());
    return paths::app_data_dir() / "custom_start.wav";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good(), "cannot write the input file");
  }
  auto sound = audio::decode_sound_file(file);
  if (!sound) {
    FUZZ_CHECK(!sound.error().message.empty(), "a sound that does not decode gives no reason");
    return 0;
  }
  FUZZ_CHECK(sound->sample_rate > 0, "a decoded sound without a sample rate");
  FUZZ_CHECK(sound->channels >= 1 && sound->channels <= 32, "a decoded sound with " +
                                                                std::to_string(sound->channels) + " channels");
  const size_t samples = sound->samples.size();
  FUZZ_CHECK(samples % sound->channels == 0, "a decoded sound ends within a frame");
  const size_t frames = samples / sound->channels;
  FUZZ_CHECK(frames <= 60ull * sound->sample_rate,
             std::to_string(frames) + " frames at " + std::to_string(sound->sample_rate) + " Hz: beyond 60 s");
  FUZZ_CHECK(sound->samples.capacity() <= 2 * samples + kSlackSamples * sound->channels,
             "room for " + std::to_string(sound->samples.capacity()) + " samples was taken for " +
                 std::to_string(samples) + " decoded");
  return 0;
}
