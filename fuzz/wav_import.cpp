// Audio files the user imports (WAV, and FLAC and Ogg through libsndfile): the decoder to
// 16 kHz mono and the reader of saved recordings, on any bytes written to a file.
//
// Beyond not crashing: what the WAV decoder gives never holds more samples than the file
// can hold at the highest rate accepted, so allocations follow the file and never the
// header; read a piece at a time (the first byte picks the piece size), the file gives
// the same samples, or the same refusal, as decoded whole. A compressed stream may
// rightly decode to far more than its size, so its first samples (a bounded number) are
// read in pieces of two sizes, which must agree.
#include <algorithm>
#include <cstdio>
#include <cstring>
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
  const bool compressed = size >= 4 && (std::memcmp(data, "fLaC", 4) == 0 || std::memcmp(data, "OggS", 4) == 0);
  if (compressed) {
    constexpr size_t kLooked = 1 << 21;
    const auto first_samples = [&](size_t piece, std::vector<float>& out) -> Status {
      auto reader = history::AudioPieceReader::open(file);
      if (!reader) return tl::unexpected(reader.error());
      Status read = ok();
      while (read && !reader->finished() && out.size() < kLooked) read = reader->read(out, piece);
      if (out.size() > kLooked) out.resize(kLooked);
      return read;
    };
    std::vector<float> small, large;
    const Status a = first_samples(1 + static_cast<size_t>(size > 4 ? data[4] : 0) * 37, small);
    const Status b = first_samples(1 << 16, large);
    FUZZ_CHECK(a.has_value() == b.has_value() || small.size() >= kLooked || large.size() >= kLooked,
               "two piece sizes disagree on refusing the stream");
    const size_t common = std::min(small.size(), large.size());
    FUZZ_CHECK(std::equal(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(common), large.begin(),
                          [](float x, float y) { return x == y || (x != x && y != y); }),
               "two piece sizes give different samples");
    return 0;
  }
  if (auto decoded = history::decode_audio_to_mono_16k(file)) {
    // At worst one 8-bit mono sample per byte, raised from 8000 Hz to 16000 Hz, plus the
    // converter's last zero-filled chunk and its delay.
    FUZZ_CHECK(decoded->size() <= size * 2 + 4096, "decoded " + std::to_string(decoded->size()) + " samples from " +
                                                        std::to_string(size) + " bytes");
  }
  {
    const size_t piece = size > 0 ? 1 + static_cast<size_t>(data[0]) * 37 : 1;
    auto whole = history::decode_audio_to_mono_16k(file);
    auto reader = history::AudioPieceReader::open(file);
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
