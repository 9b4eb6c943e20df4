/*
 * Turns an audio file into a stored meeting with speaker-labelled segments, and keeps the model
 * file that the speaker search needs. import_audio_to_meeting drives the injected steps in a fixed
 * order and creates the meeting only once recognition and diarization have both succeeded, so a
 * failure in either stores nothing. ensure_diarization_model is the gate to the model: with a
 * known digest it checks or downloads the file, without one it accepts a file already in place.
 */
#include "meetings/audio_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/download.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/utf8.h"
#include "meetings/documents.h"
#include "meetings/stores.h"
#include "text/protected_tokens.h"
#include "transcription/chunk_text.h"

#ifndef QUILLORA_DIARIZATION_MODEL_URL
#define QUILLORA_DIARIZATION_MODEL_URL ""
#endif
#ifndef QUILLORA_DIARIZATION_MODEL_SHA256
#define QUILLORA_DIARIZATION_MODEL_SHA256 ""
#endif

namespace quillora::meetings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::diarization";

// One model acquisition at a time: two imports that both find the model missing share
// one download.
std::mutex& model_lock() {
  static std::mutex lock;
  return lock;
}

Status mismatch(std::string_view expected, std::string_view got) {
  return fail(fmt::format("Diarization model SHA-256 mismatch: expected {}, got {}", expected, got));
}

Status download_model(const fs::path& model_path, const DiarizationModelSource& source) {
  log::info(kLog, "[diarization] Downloading Sortformer model to {}", model_path.string());
  fs::path temp = model_path;
  temp.replace_extension("onnx.download");
  http::Request request;
  request.url = source.url;
  request.low_speed_bytes_per_second = 1024;
  request.low_speed_time = std::chrono::seconds(60);
  auto saved =
      http::download_verified(request, {model_path, temp, false}, {source.sha256, source.max_bytes, std::nullopt});
  if (saved) {
    log::info(kLog, "[diarization] Sortformer model saved ({} MB)", *saved / 1048576);
    return ok();
  }
  const http::DownloadError& error = saved.error();
  // os_error is read only for the file failures and status only for an HTTP refusal, so each case
  // must use the field that belongs to its failure. head_seen tells a transfer that failed before
  // any response from one that broke off while the body was read.
  switch (error.failure) {
    case http::DownloadFailure::status:
      return fail(fmt::format("Diarization model download failed: HTTP {} {}", error.status,
                              http::reason_phrase(error.status)));
    case http::DownloadFailure::open:
    case http::DownloadFailure::write:
    case http::DownloadFailure::finish:
      return fail(fmt::format("Failed to save diarization model: {}", std::strerror(error.os_error)));
    case http::DownloadFailure::too_large:
      return fail(fmt::format("Diarization model download is larger than the {} bytes expected", source.max_bytes));
    case http::DownloadFailure::transfer:
      return fail(std::string(error.head_seen ? "Failed to read diarization model bytes: "
                                              : "Failed to download diarization model: ") +
                  error.transfer.message);
    case http::DownloadFailure::digest: return mismatch(source.sha256, error.actual_sha256);
    case http::DownloadFailure::rename:
      return fail(fmt::format("Failed to finalize diarization model: {}", std::strerror(error.os_error)));
    default: return fail(error.message);
  }
}

}  // namespace

DiarizationModelSource default_diarization_model_source() {
  return {QUILLORA_DIARIZATION_MODEL_URL, QUILLORA_DIARIZATION_MODEL_SHA256};
}

bool diarization_digest_known(std::string_view sha256) {
  // One character other than '0' is enough, and neither length nor hex digits are checked here:
  // "00a" counts as known. A malformed digest then fails the comparison in the verify functions.
  return std::any_of(sha256.begin(), sha256.end(), [](char c) { return c != '0'; });
}

std::string missing_diarization_model_text(const fs::path& model_path) {
  return fmt::format(
      "No diarization model is installed. Put the streaming Sortformer model file at {} (see \"Installing the "
      "diarization model by hand\" in the README), then import again.",
      model_path.string());
}

std::string speaker_label(float start, float end, std::span<const SpeakerTurn> turns) {
  const SpeakerTurn* best = nullptr;
  float best_overlap = 0.0f;
  // The longest single overlap decides; several turns of one speaker are not added up. For a
  // segment from 2 to 6 s, speaker 0 on 0 to 4 and speaker 1 on 4 to 9 both overlap by 2 s, and >=
  // lets the later turn win: "Speaker 2".
  for (const SpeakerTurn& t : turns) {
    // fmin/fmax skip a NaN operand, so an untimed start still overlaps.
    float overlap = std::fmin(end, t.end) - std::fmax(start, t.start);
    // Written as a negated test so that a NaN overlap is skipped too; touching ends give 0 and do
    // not count.
    if (!(overlap > 0.0f)) continue;
    if (!best || overlap >= best_overlap) {
      best = &t;
      best_overlap = overlap;
    }
  }
  return best ? fmt::format("Speaker {}", static_cast<uint64_t>(best->speaker) + 1) : std::string();
}

int64_t segment_timestamp(int64_t base_ms, float start) {
  if (std::isnan(start)) start = 0.0f;
  // A start of 0.0625 s gives 62.5 and rounds to 63, so base 1000 becomes 1063. Multiplying in
  // double adds no further float rounding late in a long recording.
  const double ms = std::round(static_cast<double>(start) * 1000.0);  // halves away from zero
  // Saturating, as a float-to-integer conversion does.
  const int64_t offset = ms >= 9.2e18 ? INT64_MAX : ms <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(ms);
  // Tested before adding, since signed overflow is undefined in C++. INT64_MAX - offset cannot
  // itself overflow while offset is positive, nor INT64_MIN - offset while it is negative.
  if (offset > 0 && base_ms > INT64_MAX - offset) return INT64_MAX;
  if (offset < 0 && base_ms < INT64_MIN - offset) return INT64_MIN;
  return base_ms + offset;
}

std::string import_title(const fs::path& path, int64_t now_ms) {
  std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "Import";
  return fmt::format("{} \u2014 {}", stem, utc_day_month_time(now_ms));
}

Status verify_diarization_model_sha256(std::string_view bytes, std::string_view expected) {
  const std::string digest = sha256_hex(bytes);
  // The length test keeps an empty digest from equalling an empty expected value. The comparison
  // is exact, so the expected hex must use the letter case that sha256_hex writes.
  if (digest.size() == 64 && digest == expected) return ok();
  return mismatch(expected, digest);
}

Status read_and_verify_diarization_model(const fs::path& model_path, std::string_view expected) {
  auto digest = sha256_file_hex(model_path);
  if (!digest) return fail("Failed to read diarization model for verification: " + digest.error().message);
  if (digest->size() == 64 && *digest == expected) return ok();
  return mismatch(expected, *digest);
}

Status ensure_diarization_model(const fs::path& model_path, const DiarizationModelSource& source) {
  // Held through both the check and the download: a caller that waited then checks the finished
  // file and returns without fetching.
  std::lock_guard lock(model_lock());
  std::error_code ec;
  if (!diarization_digest_known(source.sha256)) {
    // Nothing to check a file against: the one the user put there is used as it is.
    if (!fs::is_regular_file(model_path, ec)) return fail(missing_diarization_model_text(model_path));
    // On failure file_size returns the largest uintmax_t, so ec has to be tested before the size
    // is compared. A file of exactly max_bytes passes.
    const uintmax_t size = fs::file_size(model_path, ec);
    if (ec) return fail(fmt::format("Failed to read the size of {}: {}", model_path.string(), ec.message()));
    if (size > source.max_bytes)
      return fail(fmt::format("The diarization model at {} is larger than the {} bytes expected", model_path.string(),
                              source.max_bytes));
    return ok();
  }
  if (fs::exists(model_path, ec)) {
    auto verified = read_and_verify_diarization_model(model_path, source.sha256);
    if (verified) return ok();
    log::warn(kLog, "[diarization] Existing Sortformer model failed verification, redownloading: {}",
              verified.error().message);
    fs::remove(model_path, ec);
  }
  return download_model(model_path, source);
}

Result<MeetingEntry> import_audio_to_meeting(const MeetingManager& meetings, std::string_view path,
                                             const AudioImportSteps& steps) {
  auto validated = steps.validate(path);
  if (!validated) return tl::unexpected(validated.error());
  // A model that can only be installed by hand is looked for before the long work.
  if (!steps.data_dir.empty() && !diarization_digest_known(steps.model.sha256)) {
    const fs::path model_path = steps.data_dir / kDiarizationModelFileName;
    std::error_code ec;
    if (!fs::is_regular_file(model_path, ec)) return fail(missing_diarization_model_text(model_path));
  }
  auto recognized = steps.transcribe(*validated);
  if (!recognized) return tl::unexpected(recognized.error());
  // Tested before the model is made available, so a recording without any recognised text never
  // triggers a download.
  if (trim_unicode_whitespace(recognized->text).empty())
    return fail("No transcription produced from this audio file");
  if (steps.data_dir.empty()) return fail("Cannot resolve app data dir: " + steps.data_dir_error);
  const fs::path model_path = steps.data_dir / kDiarizationModelFileName;
  if (auto available = ensure_diarization_model(model_path, steps.model); !available)
    return tl::unexpected(available.error());
  auto turns = steps.diarize(*validated, model_path);
  if (!turns) return tl::unexpected(turns.error());
  log::info(kLog, "[diarization] Found {} speaker segments", turns->size());

  auto meeting = meetings.create_meeting(import_title(*validated, meetings.now_ms()), "import");
  if (!meeting) return meeting;
  // Segment times are absolute: with a base of 1,700,000,000,000 ms, a piece starting at 2.5 s is
  // stored at 1,700,000,002,500.
  const int64_t base = meeting->created_at;
  // Without timed pieces the whole text becomes one segment at the meeting's creation time with no
  // speaker, as there is no time span to match against the turns.
  if (recognized->segments && !recognized->segments->empty()) {
    // The transcript joins the pieces as a dictation's chunks are joined.
    std::string transcript;
    for (const TimedText& piece : *recognized->segments) {
      const std::string_view text = trim_unicode_whitespace(piece.text);
      if (text.empty()) continue;
      // Marks where this piece begins in the joined text, so that the substr below takes just what
      // append_piece added.
      const size_t had = transcript.size();
      transcription::append_piece(transcript, text, text::capitalize_first_unprotected);
      auto added = meetings.add_segment(meeting->id, text, segment_timestamp(base, piece.start),
                                        speaker_label(piece.start, piece.end, *turns),
                                        std::string_view(transcript).substr(had));
      if (!added) return tl::unexpected(added.error());
    }
  } else if (auto added = meetings.add_segment(meeting->id, recognized->text, base, ""); !added) {
    return tl::unexpected(added.error());
  }
  // Read back because the entry from create_meeting was taken before the segments were added.
  return meetings.get_meeting(meeting->id);
}

}  // namespace quillora::meetings
