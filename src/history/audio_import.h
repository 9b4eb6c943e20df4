#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::audio {
class SampleRateConverter;
}

// Import of WAV files from the pages: the path check and the decoder stand alone (the
// meeting import uses them too) and keep no state.
namespace quillora::history {

inline constexpr uint64_t kAudioImportByteLimit = 536870912;
inline constexpr uint32_t kMinImportSampleRate = 8000;
inline constexpr uint32_t kMaxImportSampleRate = 384000;
// The longest audio an import takes (4 hours): longer files are refused from their header,
// before anything is decoded. Memory does not grow with the length (imports read the file
// in pieces); the limit keeps one import from holding the engine for a working day.
inline constexpr uint64_t kMaxImportSeconds = 14400;

// Trimmed, absolute, canonical, an existing regular file of at most 512 MiB named
// *.wav or *.wave (any case): the canonical path, else the first failure's text.
Result<std::filesystem::path> validate_audio_import_path(std::string_view path);

// A WAV file decoded in pieces: the same samples decode_wav_to_mono_16k gives, handed
// out a piece at a time, so that only the piece being worked on is in memory. Opening
// reads and checks the header (every refusal of the whole decode that the header alone
// decides, the length limit among them); reading fails on a data chunk that cannot be
// read, with the same texts.
class WavPieceReader {
 public:
  static Result<WavPieceReader> open(const std::filesystem::path& path);
  WavPieceReader(WavPieceReader&&) noexcept;
  WavPieceReader& operator=(WavPieceReader&&) noexcept;
  ~WavPieceReader();

  // The audio's length by its header, in seconds and in 16 kHz samples (the converter's
  // own delay and padding aside).
  double duration_secs() const;
  uint64_t expected_samples() const;
  // Appends at least `want` samples to `out` unless the audio ends first (a little more
  // when a converter chunk's output passes the mark).
  Status read(std::vector<float>& out, size_t want);
  bool finished() const { return finished_; }

 private:
  struct State;
  explicit WavPieceReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  bool finished_ = false;
};

// The whole file as mono float samples at 16000 Hz: 8/16/24/32-bit integer PCM divided
// by 2^(bits-1), 32-bit float unchanged; channels averaged per frame; other rates
// converted in 1024-sample chunks (the last one filled up with zeros). Audio longer than
// kMaxImportSeconds (by its header, whose data chunk the file must really hold) is
// refused before anything is allocated.
Result<std::vector<float>> decode_wav_to_mono_16k(const std::filesystem::path& path);

// A saved recording read back as the dictation writer stored it: 16-bit samples divided
// by 32767 (8-bit ones as the byte minus 128); channels and rate are not looked at.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);

}  // namespace quillora::history
