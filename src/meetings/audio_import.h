#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "meetings/records.h"

namespace quillora::meetings {

class MeetingManager;

inline constexpr std::string_view kDiarizationModelFileName = "diar_sortformer_4spk_v2.onnx";
// Well above what the model file weighs: a server that sends more (or never stops) is cut off.
inline constexpr uint64_t kDiarizationModelMaxBytes = 1ull << 30;

// Where the diarization model comes from and the SHA-256 (lower-case hex) it must have.
struct DiarizationModelSource {
  std::string url;
  std::string sha256;
  // The largest body taken: a download past it fails and leaves no file.
  uint64_t max_bytes = kDiarizationModelMaxBytes;
};
// The build's source (its URL and digest are build settings).
DiarizationModelSource default_diarization_model_source();
// Whether the build knows the model's digest: an empty or all-zero digest is none, and then
// nothing is downloaded; the model is installed by hand.
bool diarization_digest_known(std::string_view sha256);
// What an import answers when no model is installed and none can be downloaded: the file
// to put in place, and where the README tells how.
std::string missing_diarization_model_text(const std::filesystem::path& model_path);

// One timed piece of the recognised text, seconds from the start of the audio.
struct TimedText {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
};
struct RecognizedAudio {
  std::string text;
  std::optional<std::vector<TimedText>> segments;
};
// One diarized speaker turn (speaker 0 to 3), seconds from the start of the audio.
struct SpeakerTurn {
  uint32_t speaker = 0;
  float start = 0.0f;
  float end = 0.0f;
};

// The steps the import runs; each answers its own error text, passed on unchanged. The
// audio is read by each step from the file itself, a piece at a time, so that no step
// holds the whole of it: `transcribe` refuses what the file's header refuses before it
// recognises anything, and `diarize` reads the file again with the model's path.
struct AudioImportSteps {
  std::function<Result<std::filesystem::path>(std::string_view)> validate;
  std::function<Result<RecognizedAudio>(const std::filesystem::path& audio)> transcribe;
  std::function<Result<std::vector<SpeakerTurn>>(const std::filesystem::path& audio,
                                                 const std::filesystem::path& model)>
      diarize;
  // Empty: "Cannot resolve app data dir: ..." with `data_dir_error`.
  std::filesystem::path data_dir;
  std::string data_dir_error;
  DiarizationModelSource model;
};

// The label of the speaker that overlaps [start, end] most ("Speaker 1".."Speaker 4"; the
// later turn wins a tie); empty when none overlaps.
std::string speaker_label(float start, float end, std::span<const SpeakerTurn> turns);
// base + round(start * 1000), halves away from zero; a start that is no number counts as 0.
int64_t segment_timestamp(int64_t base_ms, float start);
// "<stem> — 07 Mar 14:05" (UTC); the stem is "Import" when the name has none.
std::string import_title(const std::filesystem::path& path, int64_t now_ms);

// The SHA-256 of `bytes` against the expected digest.
Status verify_diarization_model_sha256(std::string_view bytes, std::string_view expected);
Status read_and_verify_diarization_model(const std::filesystem::path& model_path, std::string_view expected);
// A verified model file at `model_path`: kept when it verifies, else (re)downloaded.
// One acquisition runs at a time in the process; the body is hashed while it is written
// to "<model>.download", which is removed when the digest does not match. Without a known
// digest a file at `model_path` (no larger than the source's limit) is used as it is and
// never removed, and a missing one is missing_diarization_model_text(): nothing is fetched.
Status ensure_diarization_model(const std::filesystem::path& model_path, const DiarizationModelSource& source);

// Validate, transcribe, make the model available, diarize, then store a meeting
// with one speaker-labelled segment per timed piece of the transcription.
Result<MeetingEntry> import_audio_to_meeting(const MeetingManager& meetings, std::string_view path,
                                             const AudioImportSteps& steps);

}  // namespace quillora::meetings
