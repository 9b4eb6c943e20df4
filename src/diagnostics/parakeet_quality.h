#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/members_of.h"
#include "core/result.h"
#include "core/type_collection.h"

namespace quillora::diagnostics {

// The likely cause of a poor chunked dictation on the local speech model.
enum class ParakeetFailureMode : uint8_t {
  Healthy,
  UnderchunkingLongUtterance,
  OvertrimOverlap,
  MissingWordTimestamps,
  RetryRecoveredChunk,
  FinalChunkHallucination,
  LowAudioDensity,
  BoundaryWordLoss,
};
// The JSON name ("healthy", "overtrim_overlap", ...).
std::string_view to_string(ParakeetFailureMode mode);
// The CamelCase name ("Healthy", ...).
std::string_view debug_name(ParakeetFailureMode mode);
std::optional<ParakeetFailureMode> failure_mode_from_string(std::string_view json_name);

inline constexpr std::string_view kParakeetProvider = "parakeet-v3";
inline constexpr std::string_view kRedacted = "[redacted]";

// The counts the pipeline keeps for one chunked dictation.
struct ChunkQualityCounts {
  uint64_t total_chunks = 0;
  uint64_t empty_chunks = 0;
  uint64_t retry_chunks = 0;
  uint64_t filtered_chunks = 0;
  uint64_t trimmed_words_total = 0;
  uint64_t chunks_without_word_timestamps = 0;
  uint64_t chunk_candidates_rejected = 0;
  uint64_t chunk_candidates_sent = 0;
  uint64_t output_words = 0;
  uint64_t finalization_recoveries = 0;

  bool operator==(const ChunkQualityCounts&) const = default;
};

// What a chunked dictation is known by from its start: the telemetry's "session_start"
// line and the opening of its quality record are both made of this one value. The
// operation id is none only in a quality record read from a text that had none.
struct SessionFacts {
  uint64_t session_id = 0;
  std::optional<uint64_t> operation_id;
  std::string model_id = std::string(kParakeetProvider);
  std::optional<std::string> model_name;
  std::string provider = std::string(kParakeetProvider);
  std::string selected_language;
  std::optional<std::string> device_name;
  std::string recording_mode;  // "toggle", "pushtotalk" or "alwayson"
  uint64_t chunk_interval_samples = 0;
  uint64_t chunk_overlap_samples = 0;

  bool operator==(const SessionFacts&) const = default;
};

// The quality record of one chunked dictation: the facts of its start, the binding that
// started it, the pipeline's counts and what they were assessed as.
struct ParakeetSessionDiagnostics : SessionFacts, ChunkQualityCounts {
  std::string binding_id;
  float duration_secs = 0.0f;
  float audio_to_word_ratio = 0.0f;
  ParakeetFailureMode estimated_issue = ParakeetFailureMode::Healthy;
  float quality_risk_score = 0.0f;
  std::string assembled_preview;
  uint64_t last_updated_ms = 0;

  bool operator==(const ParakeetSessionDiagnostics&) const = default;
};
OrderedJson to_json(const ParakeetSessionDiagnostics& record);
// The record of a session that has just started: its facts and binding, no counts yet.
ParakeetSessionDiagnostics opening_record(const SessionFacts& facts, std::string binding_id);
// Reads an object (keys in any order; unknown keys skipped; a missing optional field
// reads as null) or an array of the 27 values in member order.
Result<ParakeetSessionDiagnostics> parakeet_session_from_json(const Json& value);

// Stores the counts and derives duration, ratio, failure mode and risk score.
void apply_quality_assessment(ParakeetSessionDiagnostics& record, const ChunkQualityCounts& counts,
                              uint64_t recorded_samples);

struct ParakeetDiagnosticsSnapshot {
  std::optional<ParakeetSessionDiagnostics> active_session;
  std::vector<ParakeetSessionDiagnostics> recent_sessions;  // oldest first

  bool operator==(const ParakeetDiagnosticsSnapshot&) const = default;
};
OrderedJson to_json(const ParakeetDiagnosticsSnapshot& snapshot);
Result<ParakeetDiagnosticsSnapshot> parakeet_snapshot_from_json(const Json& value);

// The quality records of dictations in progress and the last finished ones, behind one
// mutex.
class ParakeetDiagnosticsStore {
 public:
  static constexpr size_t kMaxRecentSessions = 20;

  explicit ParakeetDiagnosticsStore(const Clock& clock = system_clock()) : clock_(&clock) {}

  // Stamps the record and stores it under its session id, replacing any record there.
  void upsert_session(ParakeetSessionDiagnostics record);
  // Finalises the active record of `session_id` with the pipeline's counts and moves it
  // to the recent records; none when no such record is active.
  std::optional<ParakeetSessionDiagnostics> finalize_session(uint64_t session_id, const ChunkQualityCounts& counts,
                                                             uint64_t recorded_samples);
  // Drops the active record of a dictation that was cancelled or failed before its
  // assembly, so that it is neither shown as active nor kept until exit.
  void discard_session(uint64_t session_id);
  ParakeetDiagnosticsSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, ParakeetSessionDiagnostics> active_sessions_;
  std::deque<ParakeetSessionDiagnostics> recent_sessions_;
  const Clock* clock_;
};

// The pages' type descriptions (see core/type_collection.h).
TypeRef parakeet_failure_mode_type_info(TypeCollection& types);
TypeRef parakeet_session_diagnostics_type_info(TypeCollection& types);
TypeRef parakeet_diagnostics_snapshot_type_info(TypeCollection& types);

}  // namespace quillora::diagnostics

// The quality records' members, listed once (core/member_table.h): their JSON form, their
// reader and their type descriptions come from them.
QUILLORA_MEMBER_TABLE(quillora::diagnostics::ParakeetSessionDiagnostics);
QUILLORA_MEMBER_TABLE(quillora::diagnostics::ParakeetDiagnosticsSnapshot);
