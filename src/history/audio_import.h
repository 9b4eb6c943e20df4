#pragma once

#include <array>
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

// Import of audio files (WAV, FLAC, Ogg Vorbis) from the pages: the path check and the decoder stand alone (the
// meeting import uses them too) and keep no state.
namespace quillora::history {

// The names an import takes (any case), and the file dialog offers.
inline constexpr std::array<std::string_view, 5> kAudioImportExtensions = {"wav", "wave", "flac", "ogg", "oga"};
inline constexpr uint32_t kMinImportSampleRate = 8000;
inline constexpr uint32_t kMaxImportSampleRate = 384000;
// The longest audio an import takes (4 hours): longer files are refused from their header,
// before anything is decoded. Memory does not grow with the length (imports read the file
// in pieces); the limit keeps one import from holding the engine for a working day.
inline constexpr uint64_t kMaxImportSeconds = 14400;

// Trimmed, absolute, canonical, an existing regular file (of any size: the limit is the
// audio's length, told by the reader) named by one of kAudioImportExtensions: the
// canonical path, else the first failure's text.
Result<std::filesystem::path> validate_audio_import_path(std::string_view path);

// An audio file decoded in pieces: the same samples decode_audio_to_mono_16k gives, handed
// out a piece at a time, so that only the piece being worked on is in memory. The
// content decides the decoder: a FLAC or Ogg stream ("fLaC", "OggS") goes through
// libsndfile, anything else is read as WAV. Opening reads and checks the header (every
// refusal of the whole decode that the header alone decides, the length limit among
// them, for a FLAC stream that declares its length); reading fails on data that cannot
// be read or decoded, and on a stream that runs past the length limit, with the same
// texts.
class AudioPieceReader {
 public:
  static Result<AudioPieceReader> open(const std::filesystem::path& path);
  AudioPieceReader(AudioPieceReader&&) noexcept;
  AudioPieceReader& operator=(AudioPieceReader&&) noexcept;
  ~AudioPieceReader();

  // "WAV", "FLAC" or "Ogg": the decoder the content chose.
  std::string_view kind() const;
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
  explicit AudioPieceReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  bool finished_ = false;
};

// The whole file as mono float samples at 16000 Hz: 8/16/24/32-bit integer PCM divided
// by 2^(bits-1), 32-bit float unchanged, FLAC and Ogg as libsndfile's normalised floats; channels averaged per frame; other rates
// converted in 1024-sample chunks (the last one filled up with zeros). Audio longer than
// kMaxImportSeconds (by its header, whose data chunk the file must really hold) is
// refused before anything is allocated.
Result<std::vector<float>> decode_audio_to_mono_16k(const std::filesystem::path& path);

// A saved recording read back as the dictation writer stored it: 16-bit samples divided
// by 32767 (8-bit ones as the byte minus 128); channels and rate are not looked at.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);

}  // namespace quillora::history
