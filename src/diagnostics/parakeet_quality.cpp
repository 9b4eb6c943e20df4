#include "diagnostics/parakeet_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "diagnostics/event_sink.h"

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

// One field of a record reader: its key, whether it may be missing or null, and how to
// read its value.
struct FieldReader {
  std::string_view key;
  bool optional;
  std::function<Status(const Json&)> read;
};

Status read_fields(const Json& value, std::string_view type, const std::vector<FieldReader>& fields) {
  const auto field_error = [&](std::string_view key, const Error& e) {
    return fail(fmt::format("{}.{}: {}", type, key, e.message));
  };
  if (value.is_array()) {
    if (value.size() != fields.size())
      return fail(fmt::format("{}: expected an array of {} values, found {}", type, fields.size(), value.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].optional && value[i].is_null()) continue;
      if (auto st = fields[i].read(value[i]); !st) return field_error(fields[i].key, st.error());
    }
    return ok();
  }
  if (!value.is_object()) return fail(fmt::format("{}: expected an object or an array", type));
  for (const auto& f : fields) {
    auto it = value.find(std::string(f.key));
    if (it == value.end() || (f.optional && it->is_null())) {
      if (f.optional) continue;
      return fail(fmt::format("{}: missing field `{}`", type, f.key));
    }
    if (auto st = f.read(*it); !st) return field_error(f.key, st.error());
  }
  return ok();
}

Status read_u64(const Json& v, uint64_t& out) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    return fail("expected an unsigned integer");
  out = v.get<uint64_t>();
  return ok();
}
Status read_opt_u64(const Json& v, std::optional<uint64_t>& out) {
  uint64_t n = 0;
  if (auto st = read_u64(v, n); !st) return st;
  out = n;
  return ok();
}
Status read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return fail("expected a string");
  out = v.get<std::string>();
  return ok();
}
Status read_opt_text(const Json& v, std::optional<std::string>& out) {
  std::string t;
  if (auto st = read_text(v, t); !st) return st;
  out = std::move(t);
  return ok();
}
// A float written as null was not finite.
Status read_f32(const Json& v, float& out) {
  if (v.is_null()) {
    out = std::numeric_limits<float>::quiet_NaN();
    return ok();
  }
  if (!v.is_number()) return fail("expected a number");
  out = static_cast<float>(v.get<double>());
  return ok();
}

}  // namespace

Result<ParakeetSessionDiagnostics> parakeet_session_from_json(const Json& value) {
  ParakeetSessionDiagnostics r;
  auto u64 = [](uint64_t& f) { return [&f](const Json& v) { return read_u64(v, f); }; };
  auto text = [](std::string& f) { return [&f](const Json& v) { return read_text(v, f); }; };
  auto f32 = [](float& f) { return [&f](const Json& v) { return read_f32(v, f); }; };
  const std::vector<FieldReader> fields = {
      {"session_id", false, u64(r.session_id)},
      {"operation_id", true, [&](const Json& v) { return read_opt_u64(v, r.operation_id); }},
      {"binding_id", false, text(r.binding_id)},
      {"model_id", false, text(r.model_id)},
      {"model_name", true, [&](const Json& v) { return read_opt_text(v, r.model_name); }},
      {"provider", false, text(r.provider)},
      {"selected_language", false, text(r.selected_language)},
      {"device_name", true, [&](const Json& v) { return read_opt_text(v, r.device_name); }},
      {"recording_mode", false, text(r.recording_mode)},
      {"chunk_interval_samples", false, u64(r.chunk_interval_samples)},
      {"chunk_overlap_samples", false, u64(r.chunk_overlap_samples)},
      {"total_chunks", false, u64(r.total_chunks)},
      {"empty_chunks", false, u64(r.empty_chunks)},
      {"retry_chunks", false, u64(r.retry_chunks)},
      {"filtered_chunks", false, u64(r.filtered_chunks)},
      {"trimmed_words_total", false, u64(r.trimmed_words_total)},
      {"chunks_without_word_timestamps", false, u64(r.chunks_without_word_timestamps)},
      {"chunk_candidates_rejected", false, u64(r.chunk_candidates_rejected)},
      {"chunk_candidates_sent", false, u64(r.chunk_candidates_sent)},
      {"output_words", false, u64(r.output_words)},
      {"finalization_recoveries", false, u64(r.finalization_recoveries)},
      {"duration_secs", false, f32(r.duration_secs)},
      {"audio_to_word_ratio", false, f32(r.audio_to_word_ratio)},
      {"estimated_issue", false,
       [&](const Json& v) -> Status {
         if (!v.is_string()) return fail("expected a string");
         auto mode = failure_mode_from_string(v.get<std::string>());
         if (!mode) return fail("unknown failure mode " + v.dump());
         r.estimated_issue = *mode;
         return ok();
       }},
      {"quality_risk_score", false, f32(r.quality_risk_score)},
      {"assembled_preview", false, text(r.assembled_preview)},
      {"last_updated_ms", false, u64(r.last_updated_ms)},
  };
  if (auto st = read_fields(value, "ParakeetSessionDiagnostics", fields); !st) return tl::unexpected(st.error());
  return r;
}

Result<ParakeetDiagnosticsSnapshot> parakeet_snapshot_from_json(const Json& value) {
  ParakeetDiagnosticsSnapshot s;
  const std::vector<FieldReader> fields = {
      {"active_session", true,
       [&](const Json& v) -> Status {
         auto r = parakeet_session_from_json(v);
         if (!r) return tl::unexpected(r.error());
         s.active_session = std::move(*r);
         return ok();
       }},
      {"recent_sessions", false,
       [&](const Json& v) -> Status {
         if (!v.is_array()) return fail("expected an array");
         for (const auto& item : v) {
           auto r = parakeet_session_from_json(item);
           if (!r) return tl::unexpected(r.error());
           s.recent_sessions.push_back(std::move(*r));
         }
         return ok();
       }},
  };
  if (auto st = read_fields(value, "ParakeetDiagnosticsSnapshot", fields); !st) return tl::unexpected(st.error());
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
settings::TypeRef parakeet_ref(std::string_view name) {
  return {std::string(name), "quillora::diagnostics::" + std::string(name)};
}
}  // namespace

settings::TypeRef parakeet_failure_mode_type_info(settings::TypeCollection& types) {
  return settings::describe_type(types, parakeet_ref("ParakeetFailureMode"), {kParakeetSource, 9, 48},
                                 [] { return settings::string_enum_of(kModeNames); });
}

settings::TypeRef parakeet_session_diagnostics_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, parakeet_ref("ParakeetSessionDiagnostics"), {kParakeetSource, 22, 48}, [&types] {
    return settings::record_of({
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

settings::TypeRef parakeet_diagnostics_snapshot_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, parakeet_ref("ParakeetDiagnosticsSnapshot"), {kParakeetSource, 53, 48},
                                 [&types] {
                                   const settings::TypeRef session = parakeet_session_diagnostics_type_info(types);
                                   return settings::record_of({
                                       {"active_session", nullable(named(session))},
                                       {"recent_sessions", list(named(session))},
                                   });
                                 });
}

}  // namespace quillora::diagnostics
