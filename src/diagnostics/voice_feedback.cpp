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
#include "core/member_table.h"
#include "core/read_limits.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/machine_profile.h"

template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::VoiceFeedbackEntry>() {
  using R = diagnostics::VoiceFeedbackEntry;
  constexpr Presence kMayBeAbsent = Presence::null_when_absent;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(created_at_ms, kRequired),
      QUILLORA_MEMBER(expected_text, kRequired),
      QUILLORA_MEMBER(actual_text, kRequired),
      QUILLORA_MEMBER(notes, kMayBeAbsent),
      QUILLORA_MEMBER(selected_language, kMayBeAbsent),
      QUILLORA_MEMBER(tags, kRequired),
      QUILLORA_MEMBER(keep_audio_reference, kRequired),
      QUILLORA_MEMBER(runtime, kRequired),
  };
  static const MemberTable table("VoiceFeedbackEntry", members, Positional::read,
                                 diagnostics::voice_feedback_entry_type_info);
  return table;
}

namespace quillora::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFeedbackTarget = "quillora_app_lib::runtime::voice_feedback";

std::string system_error_text(int error) { return std::strerror(error); }

// --- the log's reading rules ----------------------------------------------------------

// A line is read through the member tables of its records, under the log's own rules for
// the entry, the snapshot and the event records in it: each may come as an object or as
// an array in member order; a member whose type is nullable may be missing or null, any
// other must be present and not null; a time or a count only as a non-negative integer
// as the writer writes it ("-0" is refused), a level only within the float range (a
// value that would merely round to the largest float is refused). Everything else in the
// line (contexts, profiles, quality records) goes to its own reader as written.
//
// The rules follow the records' type descriptions, which come from the same tables: a
// line is first checked against them and rewritten as the tables' reader takes it.
class LogRecords {
 public:
  LogRecords() {
    voice_feedback_entry_type_info(types_);
    for (const MemberTable* table :
         {&members_of<VoiceFeedbackEntry>(), &members_of<RuntimeDiagnostics>(), &members_of<LifecycleStateEvent>(),
          &members_of<RuntimeErrorEvent>(), &members_of<PipelineProfileEvent>(), &members_of<PipelineStepTiming>()}) {
      const std::string_view name = record_shape(*table).type_name;
      const NamedTypeDescription* described = types_.find(diagnostics_type_ref(name));
      if (!described) continue;
      Shape shape{&std::get<RecordDescription>(described->shape), {}};
      for (size_t i = 0; i < shape.description->fields.size(); ++i)
        shape.index.emplace(shape.description->fields[i].name, i);
      shapes_.emplace(std::string(name), std::move(shape));
    }
  }
  struct Shape {
    const RecordDescription* description;
    std::map<std::string, size_t, std::less<>> index;  // field by key
  };
  // The description of one of the log's records; none for any other type.
  const Shape* shape(std::string_view name) const {
    auto it = shapes_.find(name);
    return it == shapes_.end() ? nullptr : &it->second;
  }

 private:
  TypeCollection types_;
  std::map<std::string, Shape, std::less<>> shapes_;
};

const LogRecords& log_records() {
  static const LogRecords records;
  return records;
}

Status plain_value(const OrderedJson& value, const DataType& type, Json& out);

// The value of member `i` of `table` in `written`, the record's object or array; none
// when it is not there.
const OrderedJson* written_member(const MemberTable& table, size_t i, const OrderedJson& written) {
  if (written.is_object()) {
    auto it = written.find(std::string(table.members()[i].key));
    return it == written.end() ? nullptr : &*it;
  }
  return written.is_array() && i < written.size() ? &written[i] : nullptr;
}

// The members that read themselves back from their written text (`from_text`).
void keep_written_members(const MemberTable& table, void* record, const OrderedJson& written) {
  const auto members = table.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (!members[i].from_text) continue;
    const OrderedJson* value = written_member(table, i, written);
    if (value && !value->is_null()) members[i].from_text(record, value->dump());
  }
}

Status plain_record(const OrderedJson& value, std::string_view name, const LogRecords::Shape& shape, Json& out) {
  const auto& fields = shape.description->fields;
  if (!value.is_object() && !value.is_array())
    return tl::unexpected(json_read::invalid_type(value, fmt::format("struct {}", name)));
  // Each field's value, found in one walk over the members (other members are ignored).
  std::vector<const OrderedJson*> given(fields.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (auto it = shape.index.find(key); it != shape.index.end()) given[it->second] = &member;
  } else {
    for (size_t i = 0; i < fields.size() && i < value.size(); ++i) given[i] = &value[i];
  }
  out = Json::object();
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDescription& f = fields[i];
    const OrderedJson* member = given[i];
    Json& slot = out[f.name];
    if (!member || member->is_null()) {
      if (f.type.kind == DataType::Kind::Nullable) continue;
      if (!member && value.is_array())
        return tl::unexpected(
            json_read::invalid_length(i, fmt::format("struct {} with {} elements", name, fields.size())));
      return tl::unexpected(json_read::missing_field(f.name));
    }
    if (auto st = plain_value(*member, f.type, slot); !st)
      return fail(fmt::format("{}.{}: {}", name, f.name, st.error().message));
  }
  if (value.is_array() && value.size() > fields.size())
    return tl::unexpected(json_read::invalid_length(value.size(), "fewer elements in array"));
  return ok();
}

Status plain_value(const OrderedJson& value, const DataType& type, Json& out) {
  using Kind = DataType::Kind;
  switch (type.kind) {
    case Kind::Nullable:
      if (value.is_null()) {
        out = nullptr;
        return ok();
      }
      return plain_value(value, *type.inner, out);
    case Kind::U64:
    case Kind::Usize:
      if (!value.is_number_unsigned()) return tl::unexpected(json_read::invalid_type(value, "u64"));
      out = value.get<uint64_t>();
      return ok();
    case Kind::F32: {
      if (!value.is_number()) return tl::unexpected(json_read::invalid_type(value, "f32"));
      const double d = value.get<double>();
      if (std::abs(d) > std::numeric_limits<float>::max())
        return tl::unexpected(json_read::invalid_value(value, "f32"));
      out = d;
      return ok();
    }
    case Kind::List:
      if (!value.is_array()) return tl::unexpected(json_read::invalid_type(value, "a sequence"));
      out = Json::array();
      for (const auto& element : value) {
        Json item;
        if (auto st = plain_value(element, *type.inner, item); !st) return st;
        out.push_back(std::move(item));
      }
      return ok();
    case Kind::Named:
      if (const LogRecords::Shape* shape = log_records().shape(type.named->name))
        return plain_record(value, type.named->name, *shape, out);
      // An enumeration, or another owner's record read by its own reader from the value
      // as written.
      out = value.is_structured() ? Json::parse(value.dump()) : Json(value);
      return ok();
    default:
      out = Json(value);
      return ok();
  }
}

// Reads one of the log's records, then takes the members kept as written JSON back from
// the written value so that their members keep their order.
template <typename R>
Result<R> read_logged(const OrderedJson& value) {
  const std::string_view name = record_shape(members_of<R>()).type_name;
  Json plain;
  if (auto st = plain_record(value, name, *log_records().shape(name), plain); !st) return tl::unexpected(st.error());
  auto record = read_record_value<R>(plain);
  if (!record) return record;
  keep_written_members(members_of<R>(), &*record, value);
  return record;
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

OrderedJson to_json(const VoiceFeedbackEntry& entry) { return page_json(entry); }

Result<std::string> voice_feedback_line(const VoiceFeedbackEntry& entry) {
  try {
    return to_json(entry).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<RuntimeDiagnostics> runtime_diagnostics_from_json(const OrderedJson& value) {
  return read_logged<RuntimeDiagnostics>(value);
}

std::optional<VoiceFeedbackEntry> parse_voice_feedback_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto parsed = parse_without_repeats(line);
  if (!parsed) return std::nullopt;
  auto entry = read_logged<VoiceFeedbackEntry>(*parsed);
  if (!entry) return std::nullopt;
  // The snapshot is the entry's member of that type.
  const MemberTable& members = members_of<VoiceFeedbackEntry>();
  const std::string_view snapshot = record_shape(members_of<RuntimeDiagnostics>()).type_name;
  const auto& fields = log_records().shape(record_shape(members).type_name)->description->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].type.kind != DataType::Kind::Named || fields[i].type.named->name != snapshot) continue;
    if (const OrderedJson* written = written_member(members, i, *parsed))
      keep_written_members(members_of<RuntimeDiagnostics>(), &entry->runtime, *written);
  }
  return std::move(*entry);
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
  return describe_record_type<VoiceFeedbackEntry>(types, diagnostics_type_ref("VoiceFeedbackEntry"),
                                                  {"src/runtime/voice_feedback", 29, 48});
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
