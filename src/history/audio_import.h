#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// Import of WAV files from the pages: the path check and the decoder stand alone (the
// meeting import uses them too) and keep no state.
namespace quillora::history {

inline constexpr uint64_t kAudioImportByteLimit = 536870912;
inline constexpr uint32_t kMinImportSampleRate = 8000;
inline constexpr uint32_t kMaxImportSampleRate = 384000;
// The longest audio an import decodes (4 hours): its samples are all held at once.
inline constexpr uint64_t kMaxImportSeconds = 14400;

// Trimmed, absolute, canonical, an existing regular file of at most 512 MiB named
// *.wav or *.wave (any case): the canonical path, else the first failure's text.
Result<std::filesystem::path> validate_audio_import_path(std::string_view path);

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
