#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "diagnostics/parakeet_quality.h"

// The JSON-lines telemetry log of chunked dictations on the local speech engine. Every
// line is one compact JSON object: "event", "ts_ms", then the event's fields in fixed
// order. Dictated text is never written, only counted ("[redacted]" in its place), except
// the raw-text preview of a chunk thrown away by a filter.
namespace quillora::diagnostics {

inline constexpr std::string_view kTelemetryFileName = "transcription_telemetry.jsonl";
inline constexpr std::string_view kTelemetryLogTarget = "quillora_app_lib::runtime::telemetry";

// Field sets of the writer operations, in line order (`event` and `ts_ms` are added by
// the writer, derived values are computed by it). The "session_start" line writes the
// session's SessionFacts (diagnostics/parakeet_quality.h), which also open its quality record.
struct RecordingPathFields {
  uint64_t session_id = 0;
  uint64_t operation_id = 0;
  std::string model_id;
  bool microphone_stream_was_open = false;
  bool model_was_loaded = false;
  uint64_t recording_start_latency_ms = 0;
  uint64_t startup_path_latency_ms = 0;
};

struct EngineActivationFields {
  uint64_t session_id = 0;
  uint64_t operation_id = 0;
  std::string model_id;
  uint64_t activation_ms = 0;
  bool already_loaded = false;
  std::string outcome;
};

struct FirstChunkDispatchFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  uint64_t dispatch_after_record_start_ms = 0;
  uint64_t new_samples = 0;
  uint64_t total_samples = 0;
  std::string flush_type;
};

struct ChunkCandidateFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  std::string flush_type;
  uint64_t new_samples = 0;
  uint64_t total_samples = 0;
  uint64_t overlap_samples = 0;
  float cutoff_secs = 0.0f;
  uint64_t pending_chunks = 0;
  bool accepted = false;
  std::string decision_reason;
};

// `new_secs` is derived from `new_samples`.
struct ChunkSentFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  std::string flush_type;
  uint64_t new_samples = 0;
  uint64_t total_samples = 0;
  float energy = -1.0f;  // -1 when the pause test did not measure it
  float rms = 0.0f;
  float peak = 0.0f;
  uint64_t overlap_samples = 0;
  float cutoff_secs = 0.0f;
};

struct ChunkRetryFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  std::string retry_type;
  std::string retry_reason;
  uint64_t original_samples = 0;
  uint64_t retry_samples = 0;
  bool success = false;
};

// `chunk_secs` and `realtime_factor` are derived.
struct ChunkResultFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  uint64_t latency_ms = 0;
  uint64_t chunk_samples = 0;
  float cutoff_secs = 0.0f;
  uint64_t words_in = 0;
  uint64_t words_out = 0;
  uint64_t words_trimmed = 0;
};

struct ChunkFilteredFields {
  uint64_t session_id = 0;
  uint64_t chunk_idx = 0;
  std::string filter_name;
  std::string raw_text_preview;  // cut to its first 120 characters by the writer
  uint64_t word_count = 0;
  uint64_t chunk_samples = 0;
  bool is_final_chunk = false;
  std::string decision_reason;
};

struct AssemblyEventFields {
  uint64_t session_id = 0;
  uint64_t left_chunk_idx = 0;
  uint64_t right_chunk_idx = 0;
  uint64_t words_removed = 0;
};

// `duration_secs`, `wall_clock_ms`, `realtime_factor` and `assembled_word_count` are
// derived; the assembled text is counted, not written.
struct SessionEndFields {
  uint64_t session_id = 0;
  uint64_t total_chunks = 0;
  uint64_t failed_chunks = 0;
  uint64_t duration_samples = 0;
  std::string_view assembled_text;
};

// Owns the telemetry file. Shared by the threads of every dictation; each writer
// operation takes the one mutex for a single line. Lines go out with one write() each
// on an O_APPEND descriptor: a line is in the file whole when the call returns, lines
// of racing threads never interleave, and there is no user-space buffer that could
// keep half a line. When the next line would take the file past the size cap, the file
// is renamed to "<name>.1" (replacing an older one) and a new one is started.
class TranscriptionTelemetry {
 public:
  static constexpr uint64_t kDefaultMaxFileBytes = 8ull * 1024 * 1024;

  struct Options {
    uint64_t max_file_bytes = kDefaultMaxFileBytes;
    const Clock* clock = &system_clock();
  };

  // Resolves the file in the application data directory, creates the folder and opens
  // the file for appending. A failure leaves the instance without a path or without a
  // writer; every line is then dropped. Never fails.
  static std::shared_ptr<TranscriptionTelemetry> open(const Result<std::filesystem::path>& app_data_dir,
                                                      Options options);
  static std::shared_ptr<TranscriptionTelemetry> open(const Result<std::filesystem::path>& app_data_dir) {
    return open(app_data_dir, Options{});
  }
  // Accepts every call and writes nothing.
  static std::shared_ptr<TranscriptionTelemetry> disabled();

  ~TranscriptionTelemetry();
  TranscriptionTelemetry(const TranscriptionTelemetry&) = delete;
  TranscriptionTelemetry& operator=(const TranscriptionTelemetry&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool has_writer() const;

  void log_session_start(const SessionFacts& f);
  void log_recording_path(const RecordingPathFields& f);
  void log_engine_activation(const EngineActivationFields& f);
  void log_first_chunk_dispatch(const FirstChunkDispatchFields& f);
  void log_chunk_candidate(const ChunkCandidateFields& f);
  void log_chunk_sent(const ChunkSentFields& f);
  void log_chunk_retry(const ChunkRetryFields& f);
  void log_chunk_text_stage(uint64_t session_id, uint64_t chunk_idx, std::string_view stage, std::string_view text);
  void log_chunk_result(const ChunkResultFields& f);
  void log_chunk_filtered(const ChunkFilteredFields& f);
  void log_chunk_error(uint64_t session_id, uint64_t chunk_idx, std::string_view error);
  void log_assembly_event(const AssemblyEventFields& f);
  void log_finalization_recovery(uint64_t session_id, uint64_t chunk_idx, uint64_t words_recovered);
  void log_text_transform(uint64_t session_id, std::string_view stage, std::string_view before_text,
                          std::string_view after_text);
  void log_session_text_stage(uint64_t session_id, std::string_view stage, std::string_view text);
  void log_session_end(const SessionEndFields& f);
  void log_session_quality_summary(const ParakeetSessionDiagnostics& record);

 private:
  TranscriptionTelemetry(std::optional<std::filesystem::path> path, int fd, uint64_t size, Options options);
  // Starts a line: {"event": name, "ts_ms": now}.
  OrderedJson begin_line(std::string_view event) const;
  void write_line(const OrderedJson& line) noexcept;
  // Writes one line of `event` whose members `fill` adds; nothing without a writer, and
  // a line that cannot be built is dropped, never thrown to the pipeline.
  template <typename Fill>
  void log_line(std::string_view event, Fill&& fill) noexcept {
    if (!has_writer()) return;
    try {
      OrderedJson line = begin_line(event);
      fill(line);
      write_line(line);
    } catch (...) {
    }
  }
  bool rotate_locked();

  const std::optional<std::filesystem::path> path_;
  const Options options_;
  mutable std::mutex mutex_;
  int fd_ = -1;        // -1: no writer
  uint64_t size_ = 0;  // bytes in the current file
};

// Word differences of one text stage, on normalised words, ignoring order.
struct WordDelta {
  uint64_t removed = 0;
  uint64_t added = 0;
};
WordDelta word_delta(std::string_view before_text, std::string_view after_text);

}  // namespace quillora::diagnostics
