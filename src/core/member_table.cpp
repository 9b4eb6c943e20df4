/*
 * Writes, reads and describes records by walking their member tables. Records arrive as untyped
 * pointers and are reached through the function pointers in each entry, so the code here is shared
 * by all record types. The pointer must therefore point to the very type the table was made for. A
 * member's index is the same in the table and in the shape given to the readers.
 */
#include "core/member_table.h"

#include <limits>

namespace quillora {

// The table keeps views of the members and names, so these must outlive it. The required flags are
// a bool array because a vector<bool> packs its bits and cannot be viewed as a span.
MemberTable::MemberTable(std::string_view type_name, std::span<const Member> members, Positional positional,
                         TypeRef (*describe)(TypeCollection&), std::string_view message_prefix)
    : members_(members), keys_(members.size()), required_(std::make_unique<bool[]>(members.size())),
      describe_(describe), message_prefix_(message_prefix) {
  for (size_t i = 0; i < members.size(); ++i) {
    keys_[i] = members[i].key;
    required_[i] = members[i].presence == Presence::required;
  }
  // The shape views keys_ and required_, so neither may be resized or replaced afterwards.
  shape_ = {type_name, keys_, std::span<const bool>(required_.get(), members.size()),
            positional == Positional::read};
}

namespace member_codecs {
Result<float> F32OrNaN::read(const Json& value) {
  if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
  if (!value.is_number()) return tl::unexpected(json_read::invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

TextResult<float> F32OrNaN::read_text(JsonTextReader& reader) {
  auto null = reader.read_null_if_next();
  if (!null) return tl::unexpected(null.error());
  if (*null) return std::numeric_limits<float>::quiet_NaN();
  return reader.read_f32();
}

// Lets the header's nested-record codec describe a table before MemberTable is defined there.
TypeRef described_type(const MemberTable& table, TypeCollection& types) { return table.describe(types); }
}  // namespace member_codecs

const json_read::RecordShape& record_shape(const MemberTable& table) { return table.shape(); }

// The first member that fails ends the writing, and its error is returned instead of a partial
// object.
Result<Json> write_stored(const MemberTable& table, const void* record) {
  Json out = Json::object();
  std::string name;
  for (const Member& m : table.members()) {
    name.assign(table.message_prefix()).append(m.key);
    auto value = m.stored(record, name);
    if (!value) return value;
    // Only omitted_when_none drops a null; a null_when_absent member is written as null.
    if (m.presence == Presence::omitted_when_none && value->is_null()) continue;
    out[std::string(m.key)] = std::move(*value);
  }
  return out;
}

OrderedJson write_page(const MemberTable& table, const void* record) {
  OrderedJson out = OrderedJson::object();
  for (const Member& m : table.members()) {
    OrderedJson value = m.page(record);
    if (m.presence == Presence::omitted_when_none && value.is_null()) continue;
    out[std::string(m.key)] = std::move(value);
  }
  return out;
}

// Values go straight into the record, and members the input lacks are not assigned here.
Status read_members(const MemberTable& table, void* record, const Json& value) {
  return json_read::read_record(
      value, table.shape(), [&](size_t i, const Json& v) { return table.members()[i].read(record, v); },
      [](size_t) {});
}

// Every member of the table needs a read_text function; member() leaves it null for a codec
// without one, such as that of signed integers.
TextStatus read_members(const MemberTable& table, void* record, JsonTextReader& reader) {
  return reader.read_record(table.shape(), [&](size_t i) { return table.members()[i].read_text(record, reader); });
}

RecordDescription describe_members(const MemberTable& table, TypeCollection& types) {
  RecordDescription shape;
  for (const Member& m : table.members()) {
    shape.fields.push_back({std::string(m.key), std::string(m.doc), m.presence == Presence::defaulted || m.presence == Presence::omitted_when_none, false,
                            m.count ? DataType::primitive(DataType::Kind::Usize) : m.type(types)});
  }
  return shape;
}

// Members id, content kept in "transcript", and one without a column give "id, transcript".
// Testing out rather than the index avoids a leading comma when the first member is skipped.
std::string column_list(const MemberTable& table) {
  std::string out;
  for (const Member& m : table.members()) {
    if (m.column_kind == ColumnKind::none) continue;
    if (!out.empty()) out += ", ";
    out += m.column_name();
  }
  return out;
}

}  // namespace quillora
