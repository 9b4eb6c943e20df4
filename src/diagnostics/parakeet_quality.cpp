/*
 * Judges how well a chunked dictation went from the pipeline's counts, and keeps the resulting
 * records for display. A record is opened from the facts of the start and stored as active under
 * its session id. It then leaves the active map either through finalize_session, which assesses it
 * and adds it to a bounded list of recent ones, or through discard_session. One mutex covers both
 * containers, and snapshot hands out copies, so readers hold no lock afterwards. The member tables
 * at the end drive the JSON forms and the type descriptions.
 */
#include "diagnostics/parakeet_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/member_table.h"
#include "diagnostics/record_values.h"
#include "settings/enum_codec.h"

namespace quillora::diagnostics {

namespace {
// Matched to ParakeetFailureMode by position, as is the table below: OvertrimOverlap is 2, which
// gives "overtrim_overlap" here and "OvertrimOverlap" there. A new mode needs an entry in both.
constexpr std::array<std::string_view, 8> kModeNames = {
    "healthy",           "underchunking_long_utterance", "overtrim_overlap",  "missing_word_timestamps",
    "retry_recovered_chunk", "final_chunk_hallucination", "low_audio_density", "boundary_word_loss",
};
constexpr std::array<std::string_view, 8> kModeDebugNames = {
    "Healthy",           "UnderchunkingLongUtterance", "OvertrimOverlap", "MissingWordTimestamps",
    "RetryRecoveredChunk", "FinalChunkHallucination",  "LowAudioDensity", "BoundaryWordLoss",
};
}  // namespace

}  // namespace quillora::diagnostics

// The failure mode is written by its name; its description is the diagnostics' own.
template <>
struct quillora::EnumNames<quillora::diagnostics::ParakeetFailureMode> {
  // This specialisation stands outside the diagnostics namespace because C++ does not let a
  // template of an outer namespace be specialised inside a nested one. That is why the namespace
  // is closed above and opened again below.
  static constexpr std::string_view type_name = "ParakeetFailureMode";
  static constexpr auto names = diagnostics::kModeNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::parakeet_failure_mode_type_info(types); }
};

namespace quillora::diagnostics {

std::string_view to_string(ParakeetFailureMode mode) { return settings::json_name(mode); }
// at() throws for a value beyond the last mode instead of reading past the table.
std::string_view debug_name(ParakeetFailureMode mode) { return kModeDebugNames.at(static_cast<size_t>(mode)); }

std::optional<ParakeetFailureMode> failure_mode_from_string(std::string_view json_name) {
  auto mode = settings::parse_enum_name<ParakeetFailureMode>(json_name);
  // Keeps only the value; a name that fails to parse becomes none and the reason is dropped.
  return mode ? std::optional(*mode) : std::nullopt;
}

ParakeetSessionDiagnostics opening_record(const SessionFacts& facts, std::string binding_id) {
  ParakeetSessionDiagnostics r;
  // Assigns just the SessionFacts part of the record. The counts and the derived fields keep their
  // defaults, so an opened record reads Healthy with a risk of 0 until it is assessed.
  static_cast<SessionFacts&>(r) = facts;
  r.binding_id = std::move(binding_id);
  return r;
}

OrderedJson to_json(const ParakeetSessionDiagnostics& r) { return page_json(r); }

OrderedJson to_json(const ParakeetDiagnosticsSnapshot& s) { return page_json(s); }

// Both read an object (keys in any order, unknown ones skipped) or an array of the values
// in member order, through the records' member tables.
Result<ParakeetSessionDiagnostics> parakeet_session_from_json(const Json& value) {
  return read_record_value<ParakeetSessionDiagnostics>(value);
}

Result<ParakeetDiagnosticsSnapshot> parakeet_snapshot_from_json(const Json& value) {
  return read_record_value<ParakeetDiagnosticsSnapshot>(value);
}

// --- assessment ----------------------------------------------------------------------

void apply_quality_assessment(ParakeetSessionDiagnostics& r, const ChunkQualityCounts& c, uint64_t recorded_samples) {
  // Overwrites the whole counts part, so earlier counts are replaced, not added to; the facts of
  // the start stay as they are.
  static_cast<ChunkQualityCounts&>(r) = c;
  // The samples are taken as 16 kHz: 160000 of them give 10 seconds.
  r.duration_secs = static_cast<float>(recorded_samples) / 16000.0f;
  r.assembled_preview = std::string(kRedacted);
  // Words per second, in spite of the name: 12 words in 10 seconds give 1.2. An empty recording
  // gives 0 instead of dividing by zero.
  r.audio_to_word_ratio = r.duration_secs > 0.0f ? static_cast<float>(c.output_words) / r.duration_secs : 0.0f;

  using M = ParakeetFailureMode;
  // The first matching test wins, so the order ranks the causes. One filtered and one empty chunk
  // give FinalChunkHallucination even when 20 words were trimmed as well.
  if (c.filtered_chunks > 0 && c.empty_chunks > 0) {
    r.estimated_issue = M::FinalChunkHallucination;
  } else if (c.chunks_without_word_timestamps > 0) {
    // Missing timestamps are reported as such only when there was neither a retry nor a recovery.
    // Retries without missing timestamps choose no mode and only raise the score.
    r.estimated_issue =
        (c.retry_chunks > 0 || c.finalization_recoveries > 0) ? M::RetryRecoveredChunk : M::MissingWordTimestamps;
  } else if (c.finalization_recoveries > 0) {
    r.estimated_issue = M::RetryRecoveredChunk;
  } else if (c.trimmed_words_total > 11) {
    r.estimated_issue = M::OvertrimOverlap;
  } else if (c.chunk_candidates_rejected > 2) {
    r.estimated_issue = M::UnderchunkingLongUtterance;
  } else if (r.duration_secs >= 8.0f && r.audio_to_word_ratio < 1.2f) {
    // Needs at least 8 seconds, so a short phrase is not judged by its word rate. In 8 seconds, 9
    // words (1.125 per second) land here and 10 words (1.25) do not.
    r.estimated_issue = M::LowAudioDensity;
  } else if (c.empty_chunks > 0) {
    // Empty chunks reach this point only when no chunk was filtered, since the first test takes
    // the other case.
    r.estimated_issue = M::BoundaryWordLoss;
  } else {
    // Healthy does not mean a score of 0: two retried chunks alone end here with a risk of 0.16.
    r.estimated_issue = M::Healthy;
  }

  const auto f = [](uint64_t n) { return static_cast<float>(n); };
  // The score is summed apart from the mode. One empty chunk, two retries, 12 trimmed words, 3
  // rejected candidates and one recovery give 0.18 + 0.16 + 0.25 + 0.20 - 0.03 = 0.76.
  float score = 0.18f * f(c.empty_chunks);
  score += 0.08f * f(c.retry_chunks);
  score += 0.10f * f(c.filtered_chunks);
  score += 0.07f * f(c.chunks_without_word_timestamps);
  // The caps keep long dictations from being marked down for volume alone; this one is reached at
  // 8 trimmed words, the next at 2 rejected candidates.
  score += std::min(f(c.trimmed_words_total) / 30.0f, 0.25f);
  score += std::min(f(c.chunk_candidates_rejected) / 10.0f, 0.20f);
  score -= std::min(0.03f * f(c.finalization_recoveries), 0.09f);
  // Both bounds are needed: a single recovery with nothing else sums to -0.03, and six empty
  // chunks to 1.08.
  r.quality_risk_score = std::clamp(score, 0.0f, 1.0f);
}

// --- store ---------------------------------------------------------------------------

void ParakeetDiagnosticsStore::upsert_session(ParakeetSessionDiagnostics record) {
  std::lock_guard lock(mutex_);
  record.last_updated_ms = unix_ms(*clock_);
  const uint64_t id = record.session_id;
  active_sessions_.insert_or_assign(id, std::move(record));
}

std::optional<ParakeetSessionDiagnostics> ParakeetDiagnosticsStore::finalize_session(uint64_t session_id,
                                                                                     const ChunkQualityCounts& counts,
                                                                                     uint64_t recorded_samples) {
  std::lock_guard lock(mutex_);
  // Taking the node out and adding to the recent list under one lock means a snapshot does not
  // find the session in both places. A second call for the same id finds nothing and returns none.
  auto node = active_sessions_.extract(session_id);
  if (node.empty()) return std::nullopt;
  ParakeetSessionDiagnostics record = std::move(node.mapped());
  apply_quality_assessment(record, counts, recorded_samples);
  record.last_updated_ms = unix_ms(*clock_);
  // Stored as a copy because the record is also returned. The oldest entry goes once there are
  // more than kMaxRecentSessions.
  recent_sessions_.push_back(record);
  while (recent_sessions_.size() > kMaxRecentSessions) recent_sessions_.pop_front();
  return record;
}

void ParakeetDiagnosticsStore::discard_session(uint64_t session_id) {
  std::lock_guard lock(mutex_);
  // An id that is not active is ignored, and recent records are not touched.
  active_sessions_.erase(session_id);
}

ParakeetDiagnosticsSnapshot ParakeetDiagnosticsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  ParakeetDiagnosticsSnapshot s;
  // The map is ordered by id, so this picks the highest session id, not the latest update: with 4
  // and 7 active it shows 7.
  if (!active_sessions_.empty()) s.active_session = active_sessions_.rbegin()->second;
  s.recent_sessions.assign(recent_sessions_.begin(), recent_sessions_.end());
  return s;
}

namespace {
const std::string kParakeetSource = "src/diagnostics/parakeet_quality.h";
TypeRef parakeet_ref(std::string_view name) {
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}
}  // namespace

TypeRef parakeet_failure_mode_type_info(TypeCollection& types) {
  // The numbers after the path give the position of the type's name in the header, so they must
  // follow when the declaration moves; the same holds for the two records below.
  return describe_type(types, parakeet_ref("ParakeetFailureMode"), {kParakeetSource, 21, 12},
                       [] { return string_enum_of(kModeNames); });
}

TypeRef parakeet_session_diagnostics_type_info(TypeCollection& types) {
  return describe_record_type<ParakeetSessionDiagnostics>(types, parakeet_ref("ParakeetSessionDiagnostics"),
                                                          {kParakeetSource, 76, 8});
}

TypeRef parakeet_diagnostics_snapshot_type_info(TypeCollection& types) {
  return describe_record_type<ParakeetDiagnosticsSnapshot>(types, parakeet_ref("ParakeetDiagnosticsSnapshot"),
                                                           {kParakeetSource, 98, 8});
}

}  // namespace quillora::diagnostics


// The quality record's members in the order of its JSON form and of the array form (the
// facts of the start, the binding between them, then the counts). The operation id, the
// model name and the device name may be missing; the floats are written as null when not
// finite.
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::ParakeetSessionDiagnostics>() {
  using R = diagnostics::ParakeetSessionDiagnostics;
  using F32 = member_codecs::F32OrNaN;
  // The order is a contract with the array form, where values are found by position alone:
  // binding_id is third although it is declared outside SessionFacts. A field added to the record
  // is compared by operator== at once, but enters the JSON only when listed here.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(session_id, kRequired),
      QUILLORA_MEMBER(operation_id, Presence::null_when_absent),
      QUILLORA_MEMBER(binding_id, kRequired),
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(model_name, Presence::null_when_absent),
      QUILLORA_MEMBER(provider, kRequired),
      QUILLORA_MEMBER(selected_language, kRequired),
      QUILLORA_MEMBER(device_name, Presence::null_when_absent),
      QUILLORA_MEMBER(recording_mode, kRequired),
      QUILLORA_MEMBER(chunk_interval_samples, kRequired),
      QUILLORA_MEMBER(chunk_overlap_samples, kRequired),
      QUILLORA_MEMBER(total_chunks, kRequired),
      QUILLORA_MEMBER(empty_chunks, kRequired),
      QUILLORA_MEMBER(retry_chunks, kRequired),
      QUILLORA_MEMBER(filtered_chunks, kRequired),
      QUILLORA_MEMBER(trimmed_words_total, kRequired),
      QUILLORA_MEMBER(chunks_without_word_timestamps, kRequired),
      QUILLORA_MEMBER(chunk_candidates_rejected, kRequired),
      QUILLORA_MEMBER(chunk_candidates_sent, kRequired),
      QUILLORA_MEMBER(output_words, kRequired),
      QUILLORA_MEMBER(finalization_recoveries, kRequired),
      QUILLORA_MEMBER_AS(duration_secs, F32, kRequired),
      QUILLORA_MEMBER_AS(audio_to_word_ratio, F32, kRequired),
      QUILLORA_MEMBER(estimated_issue, kRequired),
      QUILLORA_MEMBER_AS(quality_risk_score, F32, kRequired),
      QUILLORA_MEMBER(assembled_preview, kRequired),
      QUILLORA_MEMBER(last_updated_ms, kRequired),
  };
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const MemberTable table("ParakeetSessionDiagnostics", members, Positional::read,
                                 diagnostics::parakeet_session_diagnostics_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::ParakeetDiagnosticsSnapshot>() {
  using R = diagnostics::ParakeetDiagnosticsSnapshot;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(active_session, Presence::null_when_absent),
      QUILLORA_MEMBER(recent_sessions, kRequired),
  };
  static const MemberTable table("ParakeetDiagnosticsSnapshot", members, Positional::read,
                                 diagnostics::parakeet_diagnostics_snapshot_type_info);
  return table;
}
