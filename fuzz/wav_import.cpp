// WAV files the user imports: the decoder to 16 kHz mono and the reader of saved
// recordings, on any bytes written to a file.
//
// Beyond not crashing: what the decoder gives never holds more samples than the file can
// hold at the highest rate accepted, so allocations follow the file and never the header;
// read a piece at a time (the first byte picks the piece size), the file gives the same
// samples, or the same refusal, as decoded whole.
#include <algorithm>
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
  {
    const size_t piece = size > 0 ? 1 + static_cast<size_t>(data[0]) * 37 : 1;
    auto whole = history::decode_wav_to_mono_16k(file);
    auto reader = history::WavPieceReader::open(file);
    std::vector<float> pieces;
    Status read = ok();
    if (reader)
      while (read && !reader->finished()) read = reader->read(pieces, piece);
    const bool refused = !reader || !read;
    FUZZ_CHECK(refused == !whole, "the pieces and the whole decode disagree on refusing the file");
    if (whole && !refused)
      FUZZ_CHECK(pieces.size() == whole->size() &&
                     std::equal(pieces.begin(), pieces.end(), whole->begin(),
                                [](float a, float b) { return a == b || (a != a && b != b); }),
                 "the pieces differ from the whole decode");
  }
  if (auto samples = history::read_wav_samples(file))
    FUZZ_CHECK(samples->size() <= size, "read " + std::to_string(samples->size()) + " samples from " +
                                            std::to_string(size) + " bytes");
  return 0;
}
