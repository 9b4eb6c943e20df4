// WAV files the user imports: the decoder to 16 kHz mono and the reader of saved
// recordings, on any bytes written to a file.
//
// Beyond not crashing: what the decoder gives never holds more samples than the file can
// hold at the highest rate accepted, so allocations follow the file and never the header.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "fuzz_support.h"
#include "history/audio_import.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const std::filesystem::path file = paths::app_data_dir() / "fuzz-input.wav";
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto decoded = history::decode_wav_to_mono_16k(file)) {
    // At worst one 8-bit mono sample per byte, raised from 8000 Hz to 16000 Hz, plus the
    // converter's last zero-filled chunk and its delay.
    FUZZ_CHECK(decoded->size() <= size * 2 + 4096, "decoded " + std::to_string(decoded->size()) + " samples from " +
                                                        std::to_string(size) + " bytes");
  }
  if (auto samples = history::read_wav_samples(file))
    FUZZ_CHECK(samples->size() <= size, "read " + std::to_string(samples->size()) + " samples from " +
                                            std::to_string(size) + " bytes");
  return 0;
}
