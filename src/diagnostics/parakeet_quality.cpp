#include "diagnostics/parakeet_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/json_read.h"
#include "diagnostics/record_values.h"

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

std::string_view to_string(ParakeetFailureMode mode) { return kModeNames.at(static_cast<size_t>(mode)); }
std::string_view debug_name(ParakeetFailureMode mode) { return kModeDebugNames.at(static_cast<size_t>(mode)); }

std::optional<ParakeetFailureMode> failure_mode_from_string(std::string_view json_name) {
  for (size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == json_name) return static_cast<ParakeetFailureMode>(i);
  return std::nullopt;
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

OrderedJson to_json(const ParakeetSessionDiagnostics& r) {
  OrderedJson j = OrderedJson::object();
  j["session_id"] = r.session_id;
  j["operation_id"] = json_or_null(r.operation_id);
  j["binding_id"] = r.binding_id;
  j["model_id"] = r.model_id;
  j["model_name"] = json_or_null(r.model_name);
  j["provider"] = r.provider;
  j["selected_language"] = r.selected_language;
  j["device_name"] = json_or_null(r.device_name);
  j["recording_mode"] = r.recording_mode;
  j["chunk_interval_samples"] = r.chunk_interval_samples;
  j["chunk_overlap_samples"] = r.chunk_overlap_samples;
  j["total_chunks"] = r.total_chunks;
  j["empty_chunks"] = r.empty_chunks;
  j["retry_chunks"] = r.retry_chunks;
  j["filtered_chunks"] = r.filtered_chunks;
  j["trimmed_words_total"] = r.trimmed_words_total;
  j["chunks_without_word_timestamps"] = r.chunks_without_word_timestamps;
  j["chunk_candidates_rejected"] = r.chunk_candidates_rejected;
  j["chunk_candidates_sent"] = r.chunk_candidates_sent;
  j["output_words"] = r.output_words;
  j["finalization_recoveries"] = r.finalization_recoveries;
  j["duration_secs"] = ordered_json_f32(r.duration_secs);
  j["audio_to_word_ratio"] = ordered_json_f32(r.audio_to_word_ratio);
  j["estimated_issue"] = to_string(r.estimated_issue);
  j["quality_risk_score"] = ordered_json_f32(r.quality_risk_score);
  j["assembled_preview"] = r.assembled_preview;
  j["last_updated_ms"] = r.last_updated_ms;
  return j;
}

OrderedJson to_json(const ParakeetDiagnosticsSnapshot& s) {
  OrderedJson recent = OrderedJson::array();
  for (const auto& r : s.recent_sessions) recent.push_back(to_json(r));
  OrderedJson j = OrderedJson::object();
  j["active_session"] = s.active_session ? to_json(*s.active_session) : OrderedJson(nullptr);
  j["recent_sessions"] = std::move(recent);
  return j;
}

// --- readers -------------------------------------------------------------------------

namespace {

// The fields in the order of the array form.
constexpr std::array<std::string_view, 27> kSessionKeys = {
    "session_id", "operation_id", "binding_id", "model_id", "model_name", "provider", "selected_language",
    "device_name", "recording_mode", "chunk_interval_samples", "chunk_overlap_samples", "total_chunks",
    "empty_chunks", "retry_chunks", "filtered_chunks", "trimmed_words_total", "chunks_without_word_timestamps",
    "chunk_candidates_rejected", "chunk_candidates_sent", "output_words", "finalization_recoveries", "duration_secs",
    "audio_to_word_ratio", "estimated_issue", "quality_risk_score", "assembled_preview", "last_updated_ms",
};
// Every field but the operation id, the model name and the device name.
constexpr std::array<bool, 27> kSessionRequired = {true, false, true, true, false, true, true, false, true,
                                                   true, true,  true, true, true,  true, true, true,  true,
                                                   true, true,  true, true, true,  true, true, true,  true};
constexpr std::array<std::string_view, 2> kSnapshotKeys = {"active_session", "recent_sessions"};
constexpr std::array<bool, 2> kSnapshotRequired = {false, true};

using json_read::assign;

// An optional member: null (or absent) is no value.
template <typename T>
Status assign_optional(std::optional<T>& out, const Json& v, Result<T> (*read)(const Json&)) {
  if (v.is_null()) return ok();
  auto value = read(v);
  if (!value) return tl::unexpected(value.error());
  out = std::move(*value);
  return ok();
}

Result<uint64_t> read_u64(const Json& v) { return json_read::read_unsigned(v, UINT64_MAX, "u64"); }

// A float written as null was not finite.
Result<float> read_stored_f32(const Json& v) {
  if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
  if (!v.is_number()) return tl::unexpected(json_read::invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

Result<ParakeetFailureMode> read_failure_mode(const Json& v) {
  auto name = json_read::read_string(v);
  if (!name) return tl::unexpected(name.error());
  auto mode = failure_mode_from_string(*name);
  if (!mode) return tl::unexpected(json_read::unknown_variant(*name, kModeNames));
  return *mode;
}

Status read_session_field(ParakeetSessionDiagnostics& r, size_t field, const Json& v) {
  using json_read::read_string;
  switch (field) {
    case 0: return assign(r.session_id, read_u64(v));
    case 1: return assign_optional(r.operation_id, v, read_u64);
    case 2: return assign(r.binding_id, read_string(v));
    case 3: return assign(r.model_id, read_string(v));
    case 4: return assign_optional<std::string>(r.model_name, v, read_string);
    case 5: return assign(r.provider, read_string(v));
    case 6: return assign(r.selected_language, read_string(v));
    case 7: return assign_optional<std::string>(r.device_name, v, read_string);
    case 8: return assign(r.recording_mode, read_string(v));
    case 9: return assign(r.chunk_interval_samples, read_u64(v));
    case 10: return assign(r.chunk_overlap_samples, read_u64(v));
    case 11: return assign(r.total_chunks, read_u64(v));
    case 12: return assign(r.empty_chunks, read_u64(v));
    case 13: return assign(r.retry_chunks, read_u64(v));
    case 14: return assign(r.filtered_chunks, read_u64(v));
    case 15: return assign(r.trimmed_words_total, read_u64(v));
    case 16: return assign(r.chunks_without_word_timestamps, read_u64(v));
    case 17: return assign(r.chunk_candidates_rejected, read_u64(v));
    case 18: return assign(r.chunk_candidates_sent, read_u64(v));
    case 19: return assign(r.output_words, read_u64(v));
    case 20: return assign(r.finalization_recoveries, read_u64(v));
    case 21: return assign(r.duration_secs, read_stored_f32(v));
    case 22: return assign(r.audio_to_word_ratio, read_stored_f32(v));
    case 23: return assign(r.estimated_issue, read_failure_mode(v));
    case 24: return assign(r.quality_risk_score, read_stored_f32(v));
    case 25: return assign(r.assembled_preview, read_string(v));
    case 26: return assign(r.last_updated_ms, read_u64(v));
  }
  return ok();
}

}  // namespace

Result<ParakeetSessionDiagnostics> parakeet_session_from_json(const Json& value) {
  ParakeetSessionDiagnostics r;
  const json_read::RecordShape shape{"ParakeetSessionDiagnostics", kSessionKeys, kSessionRequired, true};
  auto read = json_read::read_record(
      value, shape, [&](size_t field, const Json& v) { return read_session_field(r, field, v); }, [](size_t) {});
  if (!read) return tl::unexpected(read.error());
  return r;
}

Result<ParakeetDiagnosticsSnapshot> parakeet_snapshot_from_json(const Json& value) {
  ParakeetDiagnosticsSnapshot s;
  const json_read::RecordShape shape{"ParakeetDiagnosticsSnapshot", kSnapshotKeys, kSnapshotRequired, true};
  auto read = json_read::read_record(
      value, shape,
      [&](size_t field, const Json& v) -> Status {
        if (field == 0) return assign_optional(s.active_session, v, parakeet_session_from_json);
        return assign(s.recent_sessions,
                      json_read::read_list<ParakeetSessionDiagnostics>(v, parakeet_session_from_json));
      },
      [](size_t) {});
  if (!read) return tl::unexpected(read.error());
  return s;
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
  using namespace type_builders;
  return describe_type(types, parakeet_ref("ParakeetSessionDiagnostics"), {kParakeetSource, 22, 48}, [&types] {
    return record_of({
        {"session_id", prim(Kind::U64)},
        {"operation_id", nullable(prim(Kind::U64))},
        {"binding_id", str()},
        {"model_id", str()},
        {"model_name", nullable(str())},
        {"provider", str()},
        {"selected_language", str()},
        {"device_name", nullable(str())},
        {"recording_mode", str()},
        {"chunk_interval_samples", prim(Kind::U64)},
        {"chunk_overlap_samples", prim(Kind::U64)},
        {"total_chunks", prim(Kind::U64)},
        {"empty_chunks", prim(Kind::U64)},
        {"retry_chunks", prim(Kind::U64)},
        {"filtered_chunks", prim(Kind::U64)},
        {"trimmed_words_total", prim(Kind::U64)},
        {"chunks_without_word_timestamps", prim(Kind::U64)},
        {"chunk_candidates_rejected", prim(Kind::U64)},
        {"chunk_candidates_sent", prim(Kind::U64)},
        {"output_words", prim(Kind::U64)},
        {"finalization_recoveries", prim(Kind::U64)},
        {"duration_secs", prim(Kind::F32)},
        {"audio_to_word_ratio", prim(Kind::F32)},
        {"estimated_issue", named(parakeet_failure_mode_type_info(types))},
        {"quality_risk_score", prim(Kind::F32)},
        {"assembled_preview", str()},
        {"last_updated_ms", prim(Kind::U64)},
    });
  });
}

TypeRef parakeet_diagnostics_snapshot_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, parakeet_ref("ParakeetDiagnosticsSnapshot"), {kParakeetSource, 53, 48},
                                 [&types] {
                                   const TypeRef session = parakeet_session_diagnostics_type_info(types);
                                   return record_of({
                                       {"active_session", nullable(named(session))},
                                       {"recent_sessions", list(named(session))},
                                   });
                                 });
}

}  // namespace quillora::diagnostics
