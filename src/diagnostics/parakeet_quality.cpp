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
struct quillora::settings::EnumNames<quillora::diagnostics::ParakeetFailureMode> {
  static constexpr std::string_view type_name = "ParakeetFailureMode";
  static constexpr auto names = diagnostics::kModeNames;
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return diagnostics::parakeet_failure_mode_type_info(types); }
};

namespace quillora::diagnostics {

std::string_view to_string(ParakeetFailureMode mode) { return settings::json_name(mode); }
std::string_view debug_name(ParakeetFailureMode mode) { return kModeDebugNames.at(static_cast<size_t>(mode)); }

std::optional<ParakeetFailureMode> failure_mode_from_string(std::string_view json_name) {
  auto mode = settings::parse_enum_name<ParakeetFailureMode>(json_name);
  return mode ? std::optional(*mode) : std::nullopt;
}

ParakeetSessionDiagnostics opening_record(const SessionFacts& facts, std::string binding_id) {
  ParakeetSessionDiagnostics r;
  r.session_id = facts.session_id;
  r.operation_id = facts.operation_id;
  r.binding_id = std::move(binding_id);
  r.model_id = facts.model_id;
  r.model_name = facts.model_name;
  r.provider = facts.provider;
  r.selected_language = facts.selected_language;
  r.device_name = facts.device_name;
  r.recording_mode = facts.recording_mode;
  r.chunk_interval_samples = facts.chunk_interval_samples;
  r.chunk_overlap_samples = facts.chunk_overlap_samples;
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
  r.total_chunks = c.total_chunks;
  r.empty_chunks = c.empty_chunks;
  r.retry_chunks = c.retry_chunks;
  r.filtered_chunks = c.filtered_chunks;
  r.trimmed_words_total = c.trimmed_words_total;
  r.chunks_without_word_timestamps = c.chunks_without_word_timestamps;
  r.chunk_candidates_rejected = c.chunk_candidates_rejected;
  r.chunk_candidates_sent = c.chunk_candidates_sent;
  r.output_words = c.output_words;
  r.finalization_recoveries = c.finalization_recoveries;
  r.duration_secs = static_cast<float>(recorded_samples) / 16000.0f;
  r.assembled_preview = std::string(kRedacted);
  r.audio_to_word_ratio = r.duration_secs > 0.0f ? static_cast<float>(c.output_words) / r.duration_secs : 0.0f;

  using M = ParakeetFailureMode;
  if (c.filtered_chunks > 0 && c.empty_chunks > 0) {
    r.estimated_issue = M::FinalChunkHallucination;
  } else if (c.chunks_without_word_timestamps > 0) {
    r.estimated_issue =
        (c.retry_chunks > 0 || c.finalization_recoveries > 0) ? M::RetryRecoveredChunk : M::MissingWordTimestamps;
  } else if (c.finalization_recoveries > 0) {
    r.estimated_issue = M::RetryRecoveredChunk;
  } else if (c.trimmed_words_total > 11) {
    r.estimated_issue = M::OvertrimOverlap;
  } else if (c.chunk_candidates_rejected > 2) {
    r.estimated_issue = M::UnderchunkingLongUtterance;
  } else if (r.duration_secs >= 8.0f && r.audio_to_word_ratio < 1.2f) {
    r.estimated_issue = M::LowAudioDensity;
  } else if (c.empty_chunks > 0) {
    r.estimated_issue = M::BoundaryWordLoss;
  } else {
    r.estimated_issue = M::Healthy;
  }

  const auto f = [](uint64_t n) { return static_cast<float>(n); };
  float score = 0.18f * f(c.empty_chunks);
  score += 0.08f * f(c.retry_chunks);
  score += 0.10f * f(c.filtered_chunks);
  score += 0.07f * f(c.chunks_without_word_timestamps);
  score += std::min(f(c.trimmed_words_total) / 30.0f, 0.25f);
  score += std::min(f(c.chunk_candidates_rejected) / 10.0f, 0.20f);
  score -= std::min(0.03f * f(c.finalization_recoveries), 0.09f);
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
  auto node = active_sessions_.extract(session_id);
  if (node.empty()) return std::nullopt;
  ParakeetSessionDiagnostics record = std::move(node.mapped());
  apply_quality_assessment(record, counts, recorded_samples);
  record.last_updated_ms = unix_ms(*clock_);
  recent_sessions_.push_back(record);
  while (recent_sessions_.size() > kMaxRecentSessions) recent_sessions_.pop_front();
  return record;
}

void ParakeetDiagnosticsStore::discard_session(uint64_t session_id) {
  std::lock_guard lock(mutex_);
  active_sessions_.erase(session_id);
}

ParakeetDiagnosticsSnapshot ParakeetDiagnosticsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  ParakeetDiagnosticsSnapshot s;
  if (!active_sessions_.empty()) s.active_session = active_sessions_.rbegin()->second;
  s.recent_sessions.assign(recent_sessions_.begin(), recent_sessions_.end());
  return s;
}

namespace {
const std::string kParakeetSource = "src/runtime/parakeet_quality";
TypeRef parakeet_ref(std::string_view name) {
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}
}  // namespace

TypeRef parakeet_failure_mode_type_info(TypeCollection& types) {
  return describe_type(types, parakeet_ref("ParakeetFailureMode"), {kParakeetSource, 9, 48},
                       [] { return string_enum_of(kModeNames); });
}

TypeRef parakeet_session_diagnostics_type_info(TypeCollection& types) {
  return describe_record_type<ParakeetSessionDiagnostics>(types, parakeet_ref("ParakeetSessionDiagnostics"),
                                                          {kParakeetSource, 22, 48});
}

TypeRef parakeet_diagnostics_snapshot_type_info(TypeCollection& types) {
  return describe_record_type<ParakeetDiagnosticsSnapshot>(types, parakeet_ref("ParakeetDiagnosticsSnapshot"),
                                                           {kParakeetSource, 53, 48});
}

}  // namespace quillora::diagnostics


// The quality record's members in the order of its JSON form and of the array form. The
// operation id, the model name and the device name may be missing; the floats are written
// as null when not finite.
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::ParakeetSessionDiagnostics>() {
  using R = diagnostics::ParakeetSessionDiagnostics;
  using F32 = member_codecs::F32OrNaN;
  static constexpr Member members[] = {
      member<&R::session_id>("session_id", kRequired),
      member<&R::operation_id>("operation_id", Presence::null_when_absent),
      member<&R::binding_id>("binding_id", kRequired),
      member<&R::model_id>("model_id", kRequired),
      member<&R::model_name>("model_name", Presence::null_when_absent),
      member<&R::provider>("provider", kRequired),
      member<&R::selected_language>("selected_language", kRequired),
      member<&R::device_name>("device_name", Presence::null_when_absent),
      member<&R::recording_mode>("recording_mode", kRequired),
      member<&R::chunk_interval_samples>("chunk_interval_samples", kRequired),
      member<&R::chunk_overlap_samples>("chunk_overlap_samples", kRequired),
      member<&R::total_chunks, R>("total_chunks", kRequired),
      member<&R::empty_chunks, R>("empty_chunks", kRequired),
      member<&R::retry_chunks, R>("retry_chunks", kRequired),
      member<&R::filtered_chunks, R>("filtered_chunks", kRequired),
      member<&R::trimmed_words_total, R>("trimmed_words_total", kRequired),
      member<&R::chunks_without_word_timestamps, R>("chunks_without_word_timestamps", kRequired),
      member<&R::chunk_candidates_rejected, R>("chunk_candidates_rejected", kRequired),
      member<&R::chunk_candidates_sent, R>("chunk_candidates_sent", kRequired),
      member<&R::output_words, R>("output_words", kRequired),
      member<&R::finalization_recoveries, R>("finalization_recoveries", kRequired),
      member<&R::duration_secs, R, F32>("duration_secs", kRequired),
      member<&R::audio_to_word_ratio, R, F32>("audio_to_word_ratio", kRequired),
      member<&R::estimated_issue>("estimated_issue", kRequired),
      member<&R::quality_risk_score, R, F32>("quality_risk_score", kRequired),
      member<&R::assembled_preview>("assembled_preview", kRequired),
      member<&R::last_updated_ms>("last_updated_ms", kRequired),
  };
  static const MemberTable table("ParakeetSessionDiagnostics", members, true,
                                 diagnostics::parakeet_session_diagnostics_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::ParakeetDiagnosticsSnapshot>() {
  using R = diagnostics::ParakeetDiagnosticsSnapshot;
  static constexpr Member members[] = {
      member<&R::active_session>("active_session", Presence::null_when_absent),
      member<&R::recent_sessions>("recent_sessions", kRequired),
  };
  static const MemberTable table("ParakeetDiagnosticsSnapshot", members, true,
                                 diagnostics::parakeet_diagnostics_snapshot_type_info);
  return table;
}
