/*
 * Turns pipeline events into JSON lines and appends them to one size-capped file. Each log_ method
 * gives log_line a lambda; log_line stops early without a writer, otherwise begin_line opens the
 * object, the lambda adds its members, and write_line serialises the result and appends it. The
 * mutex guards fd_ and size_, and is taken once for the early check and again for the write, which
 * also rotates the file when needed. The lambdas run outside the lock, so counting words or
 * deriving ratios never holds up another thread's write.
 */
#include "diagnostics/telemetry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/files.h"
#include "core/log.h"
#include "diagnostics/record_values.h"
#include "diagnostics/text_measures.h"

namespace quillora::diagnostics {

namespace fs = std::filesystem;

namespace {

// Samples per second, the divisor behind the derived seconds and realtime factors. Audio counted
// at another rate would skew them all in proportion.
constexpr uint64_t kSampleRate = 16000;

// The file may hold the preview of a filtered chunk's text: owner only. A new file is
// created 0600, and one left by an earlier run with a wider mode is brought to 0600, so
// that the copy a rotation keeps is owner-only as well.
int open_append(const fs::path& path, bool truncate = false) {
  // The mode argument counts only when the call creates the file, hence the check below for an
  // existing one. O_CLOEXEC keeps the descriptor out of programs the process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return fd;
  struct stat st {};
  // Only a regular file is changed, so a device or pipe at this path keeps its mode. The mask
  // includes the set-id and sticky bits, so 0644 and 04600 both become 0600.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  return fd;
}

// A failed fstat counts as an empty file, so the size cap is then measured from zero.
uint64_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// 8000 samples give 0.5. A float holds whole numbers exactly up to 16777216, about 17 minutes of
// audio here; longer counts are rounded slightly.
float samples_to_secs(uint64_t samples) { return static_cast<float>(samples) / static_cast<float>(kSampleRate); }

}  // namespace

// Keeps one signed tally per normalised word, so a word that merely moved cancels out. Before "the
// cat the" and after "The dog" leave the=1, cat=1, dog=-1, which gives removed 2 and added 1.
WordDelta word_delta(std::string_view before_text, std::string_view after_text) {
  std::unordered_map<std::string, int64_t> counts;  // before minus after, per word
  for (auto& w : trimmed_lowercase_words(before_text)) ++counts[std::move(w)];
  for (auto& w : trimmed_lowercase_words(after_text)) --counts[std::move(w)];
  WordDelta delta;
  for (const auto& [word, diff] : counts) {
    if (diff > 0) delta.removed += static_cast<uint64_t>(diff);
    if (diff < 0) delta.added += static_cast<uint64_t>(-diff);
  }
  return delta;
}

// Takes ownership of fd, which the destructor closes. The clock in options is held as a plain
// pointer and must outlive the instance.
TranscriptionTelemetry::TranscriptionTelemetry(std::optional<fs::path> path, int fd, uint64_t size, Options options)
    : path_(std::move(path)), options_(options), fd_(fd), size_(size) {}

// No lock is needed: the last shared_ptr is gone, so no other owner can still be writing.
TranscriptionTelemetry::~TranscriptionTelemetry() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor of -1 makes log_line return before it builds anything. The constructor is
// private, so make_shared could not reach it.
std::shared_ptr<TranscriptionTelemetry> TranscriptionTelemetry::disabled() {
  return std::shared_ptr<TranscriptionTelemetry>(new TranscriptionTelemetry(std::nullopt, -1, 0, Options{}));
}

std::shared_ptr<TranscriptionTelemetry> TranscriptionTelemetry::open(const Result<fs::path>& app_data_dir,
                                                                     Options options) {
  // Without a directory there is no path at all, whereas a failed open further down keeps the path
  // and lacks only the descriptor.
  if (!app_data_dir) {
    return std::shared_ptr<TranscriptionTelemetry>(new TranscriptionTelemetry(std::nullopt, -1, 0, options));
  }
  fs::path path = *app_data_dir / kTelemetryFileName;
  (void)create_private_directories(path.parent_path());  // a failure shows in the open below
  int fd = open_append(path);
  uint64_t size = 0;
  if (fd < 0) {
    log::warn(kTelemetryLogTarget, "[telemetry] failed to open log file: {}", std::strerror(errno));
  } else {
    // Bytes left by earlier runs count towards the cap, so a nearly full file rotates soon after
    // the start.
    size = file_size(fd);
  }
  log::info(log::kAppTarget, "[telemetry] logging to {}", path.string());
  // The path is moved away here, so the log call that prints it has to come first.
  return std::shared_ptr<TranscriptionTelemetry>(new TranscriptionTelemetry(std::move(path), fd, size, options));
}

// The answer can be outdated once the lock is released, so write_line tests fd_ again. The mutex
// is not recursive: this must not be called while holding it.
bool TranscriptionTelemetry::has_writer() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

// Members keep the order in which they are assigned, so these two lead the line. The time is taken
// before the write lock, so lines of racing threads can stand in the file slightly out of ts_ms
// order.
OrderedJson TranscriptionTelemetry::begin_line(std::string_view event) const {
  OrderedJson line = OrderedJson::object();
  line["event"] = event;
  line["ts_ms"] = unix_ms(*options_.clock);
  return line;
}

// Needs mutex_ held and fd_ open. Returns false when no new file could be opened; fd_ then stays
// -1 and later lines are dropped, as nothing reopens it.
bool TranscriptionTelemetry::rotate_locked() {
  ::close(fd_);
  fd_ = -1;
  fs::path rotated = *path_;
  // Appends to the file name itself; the / operator would make ".1" an entry below it.
  rotated += ".1";
  std::error_code ec;
  fs::rename(*path_, rotated, ec);  // on failure the file is started afresh below
  // After a successful rename the path is free and a new file is created. After a failed one,
  // truncation empties the old file, so size_ = 0 holds either way and the cap is kept.
  fd_ = open_append(*path_, /*truncate=*/true);
  size_ = 0;
  return fd_ >= 0;
}

// Serialises before taking the lock, so that other threads wait only for the file work.
void TranscriptionTelemetry::write_line(const OrderedJson& line) noexcept {
  std::string text;
  try {
    // Text that is not valid UTF-8 (a raw preview, an error message) is written with
    // replacement characters rather than losing the line.
    text = line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    // The newline travels in the same buffer as the object, so another thread's line cannot slip
    // in between.
    text.push_back('\n');
  } catch (...) {
    return;  // a line that cannot be built is dropped
  }
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // With a cap of 1000 and 990 bytes in the file, a 10-byte line still fits and an 11-byte one
  // rotates first. An empty file is exempt, so a line longer than the whole cap is written rather
  // than causing a pointless rotation.
  if (size_ > 0 && size_ + text.size() > options_.max_file_bytes && !rotate_locked()) return;
  const char* data = text.data();
  size_t left = text.size();
  // write() may accept fewer bytes than asked, so the loop goes on with the rest, still under the
  // lock.
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    // A signal arrived before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full, file gone: the line is lost, later lines are still tried
    data += n;
    left -= static_cast<size_t>(n);
    // Counted per accepted piece, so size_ follows the file even if a later pass fails.
    size_ += static_cast<uint64_t>(n);
  }
}

// Values that may be absent go through json_or_null, so their keys stay on the line and its layout
// does not vary.
void TranscriptionTelemetry::log_session_start(const SessionFacts& f) {
  log_line("session_start", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["operation_id"] = json_or_null(f.operation_id);
    j["model_id"] = f.model_id;
    j["model_name"] = json_or_null(f.model_name);
    j["provider"] = f.provider;
    j["selected_language"] = f.selected_language;
    j["device_name"] = json_or_null(f.device_name);
    j["recording_mode"] = f.recording_mode;
    j["chunk_interval_samples"] = f.chunk_interval_samples;
    j["chunk_overlap_samples"] = f.chunk_overlap_samples;
  });
}

// The operation id is a plain integer here, so an unset one appears as 0 and not as null.
void TranscriptionTelemetry::log_recording_path(const RecordingPathFields& f) {
  log_line("recording_path", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["operation_id"] = f.operation_id;
    j["model_id"] = f.model_id;
    j["microphone_stream_was_open"] = f.microphone_stream_was_open;
    j["model_was_loaded"] = f.model_was_loaded;
    j["recording_start_latency_ms"] = f.recording_start_latency_ms;
    j["startup_path_latency_ms"] = f.startup_path_latency_ms;
  });
}

void TranscriptionTelemetry::log_engine_activation(const EngineActivationFields& f) {
  log_line("engine_activation", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["operation_id"] = f.operation_id;
    j["model_id"] = f.model_id;
    j["activation_ms"] = f.activation_ms;
    j["already_loaded"] = f.already_loaded;
    j["outcome"] = f.outcome;
  });
}

void TranscriptionTelemetry::log_first_chunk_dispatch(const FirstChunkDispatchFields& f) {
  log_line("first_chunk_dispatch", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["dispatch_after_record_start_ms"] = f.dispatch_after_record_start_ms;
    j["new_samples"] = f.new_samples;
    j["total_samples"] = f.total_samples;
    j["flush_type"] = f.flush_type;
  });
}

// The verdict and its reason are written as given; nothing here checks that they agree.
void TranscriptionTelemetry::log_chunk_candidate(const ChunkCandidateFields& f) {
  log_line("chunk_candidate", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["flush_type"] = f.flush_type;
    j["new_samples"] = f.new_samples;
    j["total_samples"] = f.total_samples;
    j["overlap_samples"] = f.overlap_samples;
    j["cutoff_secs"] = ordered_json_f32(f.cutoff_secs);
    j["pending_chunks"] = f.pending_chunks;
    j["accepted"] = f.accepted;
    j["decision_reason"] = f.decision_reason;
  });
}

void TranscriptionTelemetry::log_chunk_sent(const ChunkSentFields& f) {
  log_line("chunk_sent", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["flush_type"] = f.flush_type;
    j["new_samples"] = f.new_samples;
    j["total_samples"] = f.total_samples;
    // Covers only the new audio: 24000 new samples give 1.5, whatever the overlap or total.
    j["new_secs"] = ordered_json_f32(samples_to_secs(f.new_samples));
    j["energy"] = ordered_json_f32(f.energy);
    j["rms"] = ordered_json_f32(f.rms);
    j["peak"] = ordered_json_f32(f.peak);
    j["overlap_samples"] = f.overlap_samples;
    j["cutoff_secs"] = ordered_json_f32(f.cutoff_secs);
  });
}

void TranscriptionTelemetry::log_chunk_retry(const ChunkRetryFields& f) {
  log_line("chunk_retry", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["retry_type"] = f.retry_type;
    j["retry_reason"] = f.retry_reason;
    j["original_samples"] = f.original_samples;
    j["retry_samples"] = f.retry_samples;
    j["success"] = f.success;
  });
}

// The text is only measured: "it's 5 pm" gives word_count 3 and char_count 9. Assigning it to the
// member would break the redaction rule.
void TranscriptionTelemetry::log_chunk_text_stage(uint64_t session_id, uint64_t chunk_idx, std::string_view stage,
                                                  std::string_view text) {
  log_line("chunk_text_stage", [&](OrderedJson& j) {
    j["session_id"] = session_id;
    j["chunk_idx"] = chunk_idx;
    j["stage"] = stage;
    j["word_count"] = whitespace_word_count(text);
    j["char_count"] = char_count(text);
    j["text"] = kRedacted;
  });
}

void TranscriptionTelemetry::log_chunk_result(const ChunkResultFields& f) {
  log_line("chunk_result", [&](OrderedJson& j) {
    const float chunk_secs = samples_to_secs(f.chunk_samples);
    // Processing time over audio time: 500 ms for 32000 samples (2 s) gives 0.25, and below 1 is
    // faster than real time. An empty chunk gets 0, since dividing by zero would yield a value
    // JSON has no number for.
    const float realtime_factor =
        f.chunk_samples == 0 ? 0.0f : static_cast<float>(f.latency_ms) / (1000.0f * chunk_secs);
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["latency_ms"] = f.latency_ms;
    j["chunk_samples"] = f.chunk_samples;
    j["chunk_secs"] = ordered_json_f32(chunk_secs);
    j["realtime_factor"] = ordered_json_f32(realtime_factor);
    j["cutoff_secs"] = ordered_json_f32(f.cutoff_secs);
    j["words_in"] = f.words_in;
    j["words_out"] = f.words_out;
    j["words_trimmed"] = f.words_trimmed;
    j["text_preview"] = kRedacted;
  });
}

void TranscriptionTelemetry::log_chunk_filtered(const ChunkFilteredFields& f) {
  log_line("chunk_filtered", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["chunk_idx"] = f.chunk_idx;
    j["filter_name"] = f.filter_name;
    // The cut falls between code points, so a character is not split; in bytes the preview can be
    // up to four times as long. The word count below comes from the caller, not from this
    // shortened text.
    j["raw_text_preview"] = first_chars(f.raw_text_preview, 120);
    j["word_count"] = f.word_count;
    j["chunk_samples"] = f.chunk_samples;
    j["is_final_chunk"] = f.is_final_chunk;
    j["decision_reason"] = f.decision_reason;
  });
}

// The message goes out uncut and unredacted, so callers must keep dictated text out of it.
void TranscriptionTelemetry::log_chunk_error(uint64_t session_id, uint64_t chunk_idx, std::string_view error) {
  log_line("chunk_error", [&](OrderedJson& j) {
    j["session_id"] = session_id;
    j["chunk_idx"] = chunk_idx;
    j["error"] = error;
  });
}

// Step and reason are constants, so this fits only words removed at the boundary of two chunks;
// another assembly step would need its own values.
void TranscriptionTelemetry::log_assembly_event(const AssemblyEventFields& f) {
  log_line("assembly_event", [&](OrderedJson& j) {
    j["session_id"] = f.session_id;
    j["assembly_step"] = "deduplicate_boundary";
    j["left_chunk_idx"] = f.left_chunk_idx;
    j["right_chunk_idx"] = f.right_chunk_idx;
    j["words_removed"] = f.words_removed;
    j["decision_reason"] = "boundary_overlap_detected";
  });
}

void TranscriptionTelemetry::log_finalization_recovery(uint64_t session_id, uint64_t chunk_idx,
                                                       uint64_t words_recovered) {
  log_line("finalization_recovery", [&](OrderedJson& j) {
    j["session_id"] = session_id;
    j["chunk_idx"] = chunk_idx;
    j["recovery_type"] = "promote_final_chunk_candidate";
    j["words_recovered"] = words_recovered;
    j["text_preview"] = kRedacted;
  });
}

void TranscriptionTelemetry::log_text_transform(uint64_t session_id, std::string_view stage,
                                                std::string_view before_text, std::string_view after_text) {
  log_line("text_transform", [&](OrderedJson& j) {
    // The delta uses normalised words, the counts below plain whitespace pieces, so they need not
    // add up. "yes - ok" turned into "yes ok" goes from 3 words to 2 with nothing removed, because
    // a lone dash is no normalised word.
    const WordDelta delta = word_delta(before_text, after_text);
    j["session_id"] = session_id;
    j["stage"] = stage;
    j["before_word_count"] = whitespace_word_count(before_text);
    j["after_word_count"] = whitespace_word_count(after_text);
    j["removed_word_count"] = delta.removed;
    j["added_word_count"] = delta.added;
    // An exact byte comparison: a change of case or punctuation alone sets it while both deltas
    // stay 0.
    j["changed"] = before_text != after_text;
    j["before_text"] = kRedacted;
    j["after_text"] = kRedacted;
  });
}

void TranscriptionTelemetry::log_session_text_stage(uint64_t session_id, std::string_view stage,
                                                    std::string_view text) {
  log_line("session_text_stage", [&](OrderedJson& j) {
    j["session_id"] = session_id;
    j["stage"] = stage;
    j["word_count"] = whitespace_word_count(text);
    j["char_count"] = char_count(text);
    j["text"] = kRedacted;
  });
}

void TranscriptionTelemetry::log_session_end(const SessionEndFields& f) {
  log_line("session_end", [&](OrderedJson& j) {
    // Reads back the stamp begin_line set, so the elapsed time matches the ts_ms on this very
    // line.
    const uint64_t now = j["ts_ms"].get<uint64_t>();
    // Uses the session id as the start time in Unix milliseconds; an id of another kind would make
    // this meaningless. If the clock was set back behind it, the result is 0 instead of an
    // unsigned wrap-around.
    const uint64_t wall_clock_ms = now > f.session_id ? now - f.session_id : 0;
    const float duration_secs = samples_to_secs(f.duration_samples);
    // Elapsed time over audio time: 5000 ms for 160000 samples (10 s) gives 0.5. A session without
    // audio gets 0.
    const float realtime_factor =
        duration_secs > 0.0f ? static_cast<float>(wall_clock_ms) / (1000.0f * duration_secs) : 0.0f;
    j["session_id"] = f.session_id;
    j["total_chunks"] = f.total_chunks;
    j["failed_chunks"] = f.failed_chunks;
    j["duration_samples"] = f.duration_samples;
    j["duration_secs"] = ordered_json_f32(duration_secs);
    j["wall_clock_ms"] = wall_clock_ms;
    j["realtime_factor"] = ordered_json_f32(realtime_factor);
    j["assembled_word_count"] = whitespace_word_count(f.assembled_text);
    j["assembled_preview"] = kRedacted;
  });
}

// Copies the finished record without recomputing anything, so its figures are whatever the quality
// code settled on.
void TranscriptionTelemetry::log_session_quality_summary(const ParakeetSessionDiagnostics& r) {
  log_line("session_quality_summary", [&](OrderedJson& j) {
    j["session_id"] = r.session_id;
    j["operation_id"] = json_or_null(r.operation_id);
    j["model_id"] = r.model_id;
    j["provider"] = r.provider;
    j["selected_language"] = r.selected_language;
    j["duration_secs"] = ordered_json_f32(r.duration_secs);
    j["total_chunks"] = r.total_chunks;
    j["empty_chunks"] = r.empty_chunks;
    j["retry_chunks"] = r.retry_chunks;
    j["filtered_chunks"] = r.filtered_chunks;
    j["trimmed_words_total"] = r.trimmed_words_total;
    j["chunk_candidates_rejected"] = r.chunk_candidates_rejected;
    j["output_words"] = r.output_words;
    j["finalization_recoveries"] = r.finalization_recoveries;
    j["audio_to_word_ratio"] = ordered_json_f32(r.audio_to_word_ratio);
    j["estimated_issue"] = to_string(r.estimated_issue);
    j["quality_risk_score"] = ordered_json_f32(r.quality_risk_score);
    j["assembled_preview_redacted"] = true;
  });
}

}  // namespace quillora::diagnostics
