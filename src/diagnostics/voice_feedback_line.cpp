#include "diagnostics/voice_feedback.h"

#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/member_table.h"
#include "core/read_limits.h"
#include "core/utf8.h"

// A line of the voice feedback log: an entry's member table, its writer and the log's
// strict reader.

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

namespace {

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
          if (open.back().size() >= kMaxFeedbackMembersPerObject) throw TooManyMembers{};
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

}  // namespace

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

TypeRef voice_feedback_entry_type_info(TypeCollection& types) {
  return describe_record_type<VoiceFeedbackEntry>(types, diagnostics_type_ref("VoiceFeedbackEntry"),
                                                  {"src/diagnostics/voice_feedback.h", 47, 8});
}

}  // namespace quillora::diagnostics
