#include "diagnostics/voice_feedback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "context/app_context.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/read_limits.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/machine_profile.h"

namespace quillora::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFeedbackTarget = "quillora_app_lib::runtime::voice_feedback";

std::string system_error_text(int error) { return std::strerror(error); }

// --- typed reads of a parsed value -----------------------------------------------------

struct Field {
  std::string_view key;
  bool optional;  // may be missing or null
  std::function<Status(const OrderedJson&)> read;
};

// The fields as a record shape for json_read::read_record. A null member counts as
// absent: an optional field keeps no value, a required one is missing.
Status read_fields(const OrderedJson& value, std::string_view type, const std::vector<Field>& fields) {
  std::vector<std::string_view> keys;
  auto required = std::make_unique<bool[]>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    keys.push_back(fields[i].key);
    required[i] = !fields[i].optional;
  }
  const json_read::RecordShape shape{type, keys, std::span<const bool>(required.get(), fields.size()), true};
  return json_read::read_record(
      value, shape,
      [&](size_t i, const OrderedJson& v) -> Status {
        if (v.is_null()) {
          if (fields[i].optional) return ok();
          return tl::unexpected(json_read::missing_field(fields[i].key));
        }
        auto st = fields[i].read(v);
        if (!st) return fail(fmt::format("{}.{}: {}", type, fields[i].key, st.error().message));
        return ok();
      },
      [](size_t) {});
}

// Reads a member into `out`, a value or an optional one.
template <typename T, typename Out>
std::function<Status(const OrderedJson&)> into(Out& out, Result<T> (*read)(const OrderedJson&)) {
  return [&out, read](const OrderedJson& v) -> Status {
    auto value = read(v);
    if (!value) return tl::unexpected(value.error());
    out = std::move(*value);
    return ok();
  };
}

// The log's numbers are stricter than the common readers: a time or a count only as a
// non-negative integer as the writer writes it ("-0" is refused), a level only within
// the float range (a value that would merely round to the largest float is refused).
Result<uint64_t> read_u64(const OrderedJson& v) {
  if (!v.is_number_unsigned()) return tl::unexpected(json_read::invalid_type(v, "u64"));
  return v.get<uint64_t>();
}
Result<float> read_f32(const OrderedJson& v) {
  if (!v.is_number()) return tl::unexpected(json_read::invalid_type(v, "f32"));
  const double d = v.get<double>();
  if (std::abs(d) > std::numeric_limits<float>::max()) return tl::unexpected(json_read::invalid_value(v, "f32"));
  return static_cast<float>(d);
}
Result<TranscriptionLifecycleState> read_state(const OrderedJson& v) {
  auto name = json_read::read_string(v);
  if (!name) return tl::unexpected(name.error());
  auto state = lifecycle_state_from_string(*name);
  if (!state) return fail("unknown lifecycle state");
  return *state;
}
template <typename E, size_t N>
std::function<Status(const OrderedJson&)> into_enum(E& out, const std::array<E, N>& values) {
  return [&out, &values](const OrderedJson& v) -> Status {
    auto name = json_read::read_string(v);
    if (!name) return tl::unexpected(name.error());
    for (E e : values)
      if (to_string(e) == *name) {
        out = e;
        return ok();
      }
    return fail("unknown variant");
  };
}
Result<OrderedJson> read_object(const OrderedJson& v) {
  if (!v.is_object()) return tl::unexpected(json_read::invalid_type(v, "a map"));
  return v;
}
// A context or a machine profile is kept as written once its own reader accepts it.
Result<OrderedJson> read_app_context(const OrderedJson& v) {
  auto context = context::app_context_from_json(Json::parse(v.dump()));
  if (!context) return tl::unexpected(context.error());
  return v;
}
Result<OrderedJson> read_machine_profile(const OrderedJson& v) {
  auto profile = settings::read_machine_profile(Json::parse(v.dump()));
  if (!profile) return tl::unexpected(profile.error());
  return v;
}
Result<ParakeetDiagnosticsSnapshot> read_parakeet_snapshot(const OrderedJson& v) {
  return parakeet_snapshot_from_json(Json::parse(v.dump()));
}
template <typename T>
std::function<Status(const OrderedJson&)> into_list(std::vector<T>& out, Result<T> (*item)(const OrderedJson&)) {
  return [&out, item](const OrderedJson& v) -> Status {
    if (!v.is_array()) return tl::unexpected(json_read::invalid_type(v, "a sequence"));
    out.clear();
    for (const auto& element : v) {
      auto read = item(element);
      if (!read) return tl::unexpected(read.error());
      out.push_back(std::move(*read));
    }
    return ok();
  };
}

constexpr std::array kStages = {RuntimeErrorStage::capture, RuntimeErrorStage::vad,          RuntimeErrorStage::transcription,
                                RuntimeErrorStage::post_process, RuntimeErrorStage::paste, RuntimeErrorStage::shortcut,
                                RuntimeErrorStage::model,   RuntimeErrorStage::system,       RuntimeErrorStage::unknown};
constexpr std::array kPermissions = {MicrophonePermissionState::unknown, MicrophonePermissionState::granted,
                                     MicrophonePermissionState::denied};
constexpr std::array kLevels = {AudioInputLevelState::unknown, AudioInputLevelState::silent, AudioInputLevelState::weak,
                                AudioInputLevelState::healthy, AudioInputLevelState::hot};

Result<LifecycleStateEvent> read_lifecycle_event(const OrderedJson& v) {
  LifecycleStateEvent e;
  auto st = read_fields(v, "LifecycleStateEvent",
                        {{"state", false, into(e.state, read_state)},
                         {"operation_id", true, into(e.operation_id, read_u64)},
                         {"binding_id", true, into(e.binding_id, json_read::read_string)},
                         {"detail", true, into(e.detail, json_read::read_string)},
                         {"recoverable", false, into(e.recoverable, json_read::read_bool)},
                         {"timestamp_ms", false, into(e.timestamp_ms, read_u64)}});
  if (!st) return tl::unexpected(st.error());
  return e;
}

Result<RuntimeErrorEvent> read_error_event(const OrderedJson& v) {
  RuntimeErrorEvent e;
  auto st = read_fields(v, "RuntimeErrorEvent",
                        {{"code", false, into(e.code, json_read::read_string)},
                         {"stage", false, into_enum(e.stage, kStages)},
                         {"message", false, into(e.message, json_read::read_string)},
                         {"recoverable", false, into(e.recoverable, json_read::read_bool)},
                         {"operation_id", true, into(e.operation_id, read_u64)},
                         {"device_name", true, into(e.device_name, json_read::read_string)},
                         {"model_id", true, into(e.model_id, json_read::read_string)},
                         {"timestamp_ms", false, into(e.timestamp_ms, read_u64)}});
  if (!st) return tl::unexpected(st.error());
  return e;
}

Result<PipelineStepTiming> read_step(const OrderedJson& v) {
  PipelineStepTiming s;
  auto st = read_fields(v, "PipelineStepTiming",
                        {{"step", false, into(s.step, json_read::read_string)},
                         {"duration_ms", false, into(s.duration_ms, read_u64)},
                         {"started_at_ms", false, into(s.started_at_ms, read_u64)},
                         {"finished_at_ms", false, into(s.finished_at_ms, read_u64)},
                         {"detail", true, into(s.detail, json_read::read_string)}});
  if (!st) return tl::unexpected(st.error());
  return s;
}

Result<PipelineProfileEvent> read_profile_event(const OrderedJson& v) {
  PipelineProfileEvent p;
  auto st = read_fields(v, "PipelineProfileEvent",
                        {{"binding_id", false, into(p.binding_id, json_read::read_string)},
                         {"created_at_ms", false, into(p.created_at_ms, read_u64)},
                         {"path", false, into(p.path, json_read::read_string)},
                         {"model_id", true, into(p.model_id, json_read::read_string)},
                         {"model_name", true, into(p.model_name, json_read::read_string)},
                         {"audio_duration_ms", true, into(p.audio_duration_ms, read_u64)},
                         {"transcription_chars", false, into(p.transcription_chars, read_u64)},
                         {"total_duration_ms", false, into(p.total_duration_ms, read_u64)},
                         {"completed", false, into(p.completed, json_read::read_bool)},
                         {"error_code", true, into(p.error_code, json_read::read_string)},
                         {"steps", false, into_list<PipelineStepTiming>(p.steps, read_step)}});
  if (!st) return tl::unexpected(st.error());
  return p;
}

// Far more members than an entry has. The ordered form finds a member by walking its
// object, so an object of many members costs its size squared to build: past these the
// text is refused while it is read.
constexpr size_t kMaxMembersPerObject = 1024;
constexpr size_t kMaxMembersInAll = 16384;

struct TooManyMembers {};

// The parsed value; none when the text is no JSON value, any object names a member twice
// (a parsed value would keep only one of them), or the members pass the limits above.
std::optional<OrderedJson> parse_without_repeats(std::string_view text) {
  std::vector<std::unordered_set<std::string>> open;
  size_t members = 0;
  bool repeated = false;
  const OrderedJsonObserver observe = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    switch (event) {
      case OrderedJson::parse_event_t::object_start:
        open.emplace_back();
        break;
      case OrderedJson::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case OrderedJson::parse_event_t::key:
        if (++members > kMaxMembersInAll) throw TooManyMembers{};
        if (!open.empty()) {
          if (open.back().size() >= kMaxMembersPerObject) throw TooManyMembers{};
          if (!open.back().insert(parsed.get<std::string>()).second) repeated = true;
        }
        break;
      default:
        break;
    }
  };
  try {
    // The one depth-bounded parse: a line nested deeper than kMaxJsonDepth is refused as
    // it is read, like any other text that is no value.
    auto parsed = parse_ordered_json(text, observe);
    if (!parsed || repeated) return std::nullopt;
    return std::move(*parsed);
  } catch (const TooManyMembers&) {
    return std::nullopt;
  }
}

// Top (count desc, name asc) `keep` pairs of a tally.
std::vector<std::pair<std::string, uint64_t>> top_of(const std::map<std::string, uint64_t>& tally, size_t keep) {
  std::vector<std::pair<std::string, uint64_t>> pairs(tally.begin(), tally.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (pairs.size() > keep) pairs.resize(keep);
  return pairs;
}

OrderedJson pairs_json(const std::vector<std::pair<std::string, uint64_t>>& pairs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, count] : pairs) out.push_back(OrderedJson::array({name, count}));
  return out;
}

OrderedJson optional_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

Result<VoiceFeedbackInput> read_voice_feedback_input(const Json& value) {
  // Read as it came: members are found through the object's own index, never by a walk.
  VoiceFeedbackInput in;
  using Read = std::function<Status(const Json&)>;
  auto text = [](std::string& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_string()) return fail("expected a string");
      out = v.get<std::string>();
      return ok();
    };
  };
  auto optional_text = [](std::optional<std::string>& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (v.is_null()) return ok();
      if (!v.is_string()) return fail("expected a string");
      out = v.get<std::string>();
      return ok();
    };
  };
  auto texts = [](std::vector<std::string>& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_array()) return fail("invalid type: expected a sequence");
      out.clear();
      for (const auto& item : v) {
        if (!item.is_string()) return fail("invalid type: expected a string");
        out.push_back(item.get<std::string>());
      }
      return ok();
    };
  };
  auto boolean = [](bool& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_boolean()) return fail("expected a boolean");
      out = v.get<bool>();
      return ok();
    };
  };
  // null is refused for the required members, tags and keep_audio_reference.
  auto strict = [](Read read) -> Read {
    return [read](const Json& v) -> Status {
      if (v.is_null()) return fail("invalid type: null");
      return read(v);
    };
  };
  const std::vector<std::pair<std::string_view, Read>> fields = {
      {"expected_text", strict(text(in.expected_text))},
      {"actual_text", strict(text(in.actual_text))},
      {"notes", optional_text(in.notes)},
      {"selected_language", optional_text(in.selected_language)},
      {"tags", strict(texts(in.tags))},
      {"keep_audio_reference", strict(boolean(in.keep_audio_reference))}};
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > fields.size())
      return tl::unexpected(json_read::invalid_length(value.size(), "2 to 6 values"));
    for (size_t i = 0; i < value.size(); ++i)
      if (auto st = fields[i].second(value[i]); !st) return tl::unexpected(st.error());
    return in;
  }
  if (!value.is_object()) return fail("invalid type: expected struct VoiceFeedbackInput");
  if (value.size() > kMaxMembersPerObject)
    return tl::unexpected(
        json_read::invalid_length(value.size(), fmt::format("at most {} members", kMaxMembersPerObject)));
  for (size_t i = 0; i < fields.size(); ++i) {
    auto it = value.find(std::string(fields[i].first));
    if (it == value.end()) {
      if (i < 2) return tl::unexpected(json_read::missing_field(fields[i].first));
      continue;
    }
    if (auto st = fields[i].second(*it); !st)
      return fail(fmt::format("{}: {}", fields[i].first, st.error().message));
  }
  return in;
}

std::vector<std::string> normalize_feedback_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    const std::string t = ascii_lower(trim_unicode_whitespace(tag));
    if (t.empty()) continue;
    const size_t chars = utf8_code_points(t).size();
    if (chars < 2 || chars > 48) continue;
    const bool allowed = std::all_of(t.begin(), t.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
             c == '_';
    });
    if (!allowed) continue;
    if (std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
    kept.push_back(t);
  }
  return kept;
}

Result<VoiceFeedbackEntry> normalize_voice_feedback(const VoiceFeedbackInput& input, uint64_t now_ms,
                                                    const std::function<RuntimeDiagnostics()>& capture) {
  VoiceFeedbackEntry entry;
  entry.expected_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.expected_text), kMaxFeedbackTextChars));
  entry.actual_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.actual_text), kMaxFeedbackTextChars));
  if (entry.expected_text.empty() && entry.actual_text.empty())
    return fail("Voice feedback requires expected_text or actual_text");
  if (input.notes) {
    std::string notes(utf8_prefix(trim_unicode_whitespace(*input.notes), kMaxFeedbackNotesChars));
    if (!notes.empty()) entry.notes = std::move(notes);
  }
  if (input.selected_language) {
    std::string language(trim_unicode_whitespace(*input.selected_language));
    if (!language.empty()) entry.selected_language = std::move(language);
  }
  entry.tags = normalize_feedback_tags(input.tags);
  entry.created_at_ms = now_ms;
  entry.id = "voice-feedback-" + std::to_string(now_ms);
  entry.keep_audio_reference = input.keep_audio_reference;
  if (capture) entry.runtime = capture();
  return entry;
}

OrderedJson to_json(const VoiceFeedbackEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["id"] = e.id;
  j["created_at_ms"] = e.created_at_ms;
  j["expected_text"] = e.expected_text;
  j["actual_text"] = e.actual_text;
  j["notes"] = optional_text(e.notes);
  j["selected_language"] = optional_text(e.selected_language);
  j["tags"] = e.tags;
  j["keep_audio_reference"] = e.keep_audio_reference;
  j["runtime"] = to_json(e.runtime);
  return j;
}

Result<std::string> voice_feedback_line(const VoiceFeedbackEntry& entry) {
  try {
    return to_json(entry).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<RuntimeDiagnostics> runtime_diagnostics_from_json(const OrderedJson& value) {
  RuntimeDiagnostics d;
  auto st = read_fields(
      value, "RuntimeDiagnostics",
      {{"captured_at_ms", false, into(d.captured_at_ms, read_u64)},
       {"app_version", true, into(d.app_version, json_read::read_string)},
       {"lifecycle_state", false, into(d.lifecycle_state, read_state)},
       {"last_lifecycle_event", false, into(d.last_lifecycle_event, read_lifecycle_event)},
       {"recent_errors", false, into_list<RuntimeErrorEvent>(d.recent_errors, read_error_event)},
       {"selected_model", true, into(d.selected_model, json_read::read_string)},
       {"loaded_model_id", true, into(d.loaded_model_id, json_read::read_string)},
       {"loaded_model_name", true, into(d.loaded_model_name, json_read::read_string)},
       {"model_loaded", true, into(d.model_loaded, json_read::read_bool)},
       {"paste_method", true, into(d.paste_method, json_read::read_string)},
       {"clipboard_handling", true, into(d.clipboard_handling, json_read::read_string)},
       {"selected_language", true, into(d.selected_language, json_read::read_string)},
       {"selected_microphone", true, into(d.selected_microphone, json_read::read_string)},
       {"selected_output_device", true, into(d.selected_output_device, json_read::read_string)},
       {"is_recording", true, into(d.is_recording, json_read::read_bool)},
       {"is_paused", true, into(d.is_paused, json_read::read_bool)},
       {"microphone_stream_open", true, into(d.microphone_stream_open, json_read::read_bool)},
       {"microphone_backend_ready", true, into(d.microphone_backend_ready, json_read::read_bool)},
       {"selected_microphone_available", true, into(d.selected_microphone_available, json_read::read_bool)},
       {"microphone_permission_state", false, into_enum(d.microphone_permission_state, kPermissions)},
       {"input_level_state", false, into_enum(d.input_level_state, kLevels)},
       {"input_energy_ema", true, into(d.input_energy_ema, read_f32)},
       {"input_peak_energy", true, into(d.input_peak_energy, read_f32)},
       {"adaptive_silence_threshold_ms", true, into(d.adaptive_silence_threshold_ms, read_u64)},
       {"operation_id", true, into(d.operation_id, read_u64)},
       {"active_stage", true, into(d.active_stage, read_state)},
       {"last_audio_error", true, into(d.last_audio_error, json_read::read_string)},
       {"partial_result", false, into(d.partial_result, json_read::read_bool)},
       {"device_resolution", true, into(d.device_resolution, json_read::read_string)},
       {"cancelled_at_stage", true, into(d.cancelled_at_stage, read_state)},
       {"current_app_context", true, into(d.current_app_context, read_app_context)},
       {"last_transcription_app_context", true, into(d.last_transcription_app_context, read_app_context)},
       {"adaptive_voice_profile_enabled", true, into(d.adaptive_voice_profile_enabled, json_read::read_bool)},
       {"adaptive_voice_profile", true, into(d.adaptive_voice_profile, read_object)},
       {"active_voice_profile_segment", true, into(d.active_voice_profile_segment, read_object)},
       {"active_voice_runtime_adjustment", true, into(d.active_voice_runtime_adjustment, read_object)},
       {"recent_pipeline_profiles", false,
        into_list<PipelineProfileEvent>(d.recent_pipeline_profiles, read_profile_event)},
       {"parakeet_diagnostics", false, into(d.parakeet_diagnostics, read_parakeet_snapshot)},
       {"adaptive_machine_profile", true, into(d.adaptive_machine_profile, read_machine_profile)}});
  if (!st) return tl::unexpected(st.error());
  return d;
}

std::optional<VoiceFeedbackEntry> parse_voice_feedback_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto parsed = parse_without_repeats(line);
  if (!parsed) return std::nullopt;
  VoiceFeedbackEntry e;
  auto st = read_fields(*parsed, "VoiceFeedbackEntry",
                        {{"id", false, into(e.id, json_read::read_string)},
                         {"created_at_ms", false, into(e.created_at_ms, read_u64)},
                         {"expected_text", false, into(e.expected_text, json_read::read_string)},
                         {"actual_text", false, into(e.actual_text, json_read::read_string)},
                         {"notes", true, into(e.notes, json_read::read_string)},
                         {"selected_language", true, into(e.selected_language, json_read::read_string)},
                         {"tags", false, into_list<std::string>(e.tags, json_read::read_string)},
                         {"keep_audio_reference", false, into(e.keep_audio_reference, json_read::read_bool)},
                         {"runtime", false, into(e.runtime, runtime_diagnostics_from_json)}});
  if (!st) return std::nullopt;
  return e;
}

VoiceFeedbackSummary summarize_voice_feedback(const std::vector<VoiceFeedbackEntry>& entries) {
  std::map<std::string, uint64_t> languages, tags, levels, issues;
  for (const auto& e : entries) {
    // The newest finished quality record stands for the dictation the report is about.
    const auto& sessions = e.runtime.parakeet_diagnostics.recent_sessions;
    const ParakeetSessionDiagnostics* newest = sessions.empty() ? nullptr : &sessions.back();
    if (e.selected_language)
      ++languages[ascii_lower(*e.selected_language)];
    else if (newest)
      ++languages[ascii_lower(newest->selected_language)];
    for (const auto& tag : e.tags) ++tags[ascii_lower(tag)];
    ++levels[std::string(to_string(e.runtime.input_level_state))];
    if (newest) ++issues[ascii_lower(debug_name(newest->estimated_issue))];
  }
  VoiceFeedbackSummary s;
  s.total_entries = entries.size();
  s.top_languages = top_of(languages, 5);
  s.top_tags = top_of(tags, 8);
  s.top_input_levels = top_of(levels, 5);
  s.top_issues = top_of(issues, 6);
  return s;
}

OrderedJson to_json(const VoiceFeedbackSummary& s) {
  OrderedJson j = OrderedJson::object();
  j["total_entries"] = s.total_entries;
  j["top_languages"] = pairs_json(s.top_languages);
  j["top_tags"] = pairs_json(s.top_tags);
  j["top_input_levels"] = pairs_json(s.top_input_levels);
  j["top_issues"] = pairs_json(s.top_issues);
  return j;
}

uint64_t feedback_summary_count(std::optional<uint64_t> limit) {
  return limit && *limit > kMinFeedbackSummaryLimit ? *limit : kMinFeedbackSummaryLimit;
}

namespace {

// A whole entry is far smaller; a longer tail is torn whatever it holds.
constexpr off_t kMaxWholeTail = 4 << 20;

// Shortens the file to just after its last line feed (to nothing when it has none),
// unless what follows that line feed is a whole entry, which only lacks its own line
// feed: that one is kept and `feed_first` set.
Status cut_torn_tail(int fd, bool& feed_first) {
  feed_first = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Failed to read voice feedback file: " + system_error_text(errno));
  off_t end = st.st_size;
  char block[4096];
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - start) return fail("Failed to read voice feedback file: " + system_error_text(n < 0 ? errno : EIO));
    const void* feed = ::memrchr(block, '\n', static_cast<size_t>(n));
    if (feed) {
      end = start + (static_cast<const char*>(feed) - block) + 1;
      break;
    }
    end = start;
  }
  if (end == st.st_size) return ok();
  if (st.st_size - end <= kMaxWholeTail) {
    std::string tail(static_cast<size_t>(st.st_size - end), '\0');
    ssize_t n;
    do n = ::pread(fd, tail.data(), tail.size(), end);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(tail.size())) {
      std::string_view whole = tail;
      if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
      if (parse_voice_feedback_line(whole)) {
        feed_first = true;
        return ok();
      }
    }
  }
  if (::ftruncate(fd, end) != 0) return fail("Failed to write voice feedback: " + system_error_text(errno));
  log::warn(kFeedbackTarget, "Dropped {} bytes of a torn voice feedback line", st.st_size - end);
  return ok();
}

}  // namespace

fs::path VoiceFeedbackLog::default_dir() { return paths::app_data_dir() / kVoiceFeedbackDir; }

Status VoiceFeedbackLog::append(const VoiceFeedbackEntry& entry) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail("Failed to create voice feedback directory: " + ec.message());
  const fs::path path = file();
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to open voice feedback file: " + system_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto line = voice_feedback_line(entry);
  if (!line) return fail("Failed to serialize voice feedback entry: " + line.error().message);
  // Older files may have been created wider.
  (void)::fchmod(fd, 0600);
  // Appenders take turns: a concurrent write can show a size whose last byte is not yet
  // its line feed, which would make the check below add a blank line.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // A line torn by an earlier failed write is cut off first, under the lock, so that it
  // is never kept nor glued to this one (the descriptor is opened for reading too).
  bool feed_first = false;
  if (auto cut = cut_torn_tail(fd, feed_first); !cut) return cut;
  std::string bytes = feed_first ? "\n" : "";
  bytes += *line;
  bytes.push_back('\n');
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) return fail("Failed to write voice feedback: " + system_error_text(errno));
  if (static_cast<size_t>(written) != bytes.size()) return fail("Failed to write voice feedback: short write");
  log::info(kFeedbackTarget, "Saved voice feedback entry {}", entry.id);
  return ok();
}

Result<std::vector<VoiceFeedbackEntry>> VoiceFeedbackLog::read(uint64_t limit) const {
  const fs::path path = file();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::vector<VoiceFeedbackEntry>{};
  auto text = read_file(path);
  if (!text) return fail("Failed to open voice feedback file: " + text.error().message);
  std::vector<VoiceFeedbackEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_unicode_whitespace(line).empty() && is_valid_utf8(line)) continue;
    if (auto entry = parse_voice_feedback_line(line)) entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const VoiceFeedbackEntry& a, const VoiceFeedbackEntry& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  const uint64_t keep = std::max<uint64_t>(limit, 1);
  if (entries.size() > keep) entries.resize(keep);
  return entries;
}

TypeRef voice_feedback_entry_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, diagnostics_type_ref("VoiceFeedbackEntry"), {"src/runtime/voice_feedback", 29, 48},
                       [&types] {
                         return record_of({
                             {"id", str()},
                             {"created_at_ms", prim(Kind::U64)},
                             {"expected_text", str()},
                             {"actual_text", str()},
                             {"notes", nullable(str())},
                             {"selected_language", nullable(str())},
                             {"tags", list(str())},
                             {"keep_audio_reference", boolean()},
                             {"runtime", named(runtime_diagnostics_type_info(types))},
                         });
                       });
}

TypeRef voice_feedback_input_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"VoiceFeedbackInput", "quillora::diagnostics::VoiceFeedbackInput"},
                       {"src/runtime/voice_feedback", 15, 48}, [] {
                         return RecordDescription{{
                             field("expected_text", str()),
                             field("actual_text", str()),
                             field("notes", nullable(str()), {}, true),
                             field("selected_language", nullable(str()), {}, true),
                             field("tags", list(str()), {}, true),
                             field("keep_audio_reference", boolean(), {}, true)}};
                       });
}

TypeRef voice_feedback_summary_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"VoiceFeedbackSummary", "quillora::diagnostics::VoiceFeedbackSummary"},
                       {"src/runtime/voice_feedback", 42, 48}, [] {
                         const DataType counted = list(tuple({str(), prim(Kind::Usize)}));
                         return record_of({{"total_entries", prim(Kind::Usize)},
                                                     {"top_languages", counted},
                                                     {"top_tags", counted},
                                                     {"top_input_levels", counted},
                                                     {"top_issues", counted}});
                       });
}

}  // namespace quillora::diagnostics
