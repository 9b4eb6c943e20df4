#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/json_text_reader.h"
#include "core/members_of.h"
#include "core/result.h"
#include "core/type_collection.h"

// Member tables: a record declared once as the table of its members in declaration
// order (the JSON key, whether a record must carry it, its doc text and the member
// itself). Everything else follows from the member's type: the stored writer, the
// writer for the pages and exports, the readers of parsed values and of text, the
// record's type description and, for a record kept in a database table, which column
// holds each member and how its value is held there.
//
// A record gets its table by specialising members_of<R>() (declared beside the record,
// core/members_of.h) and has_member_table<R> when another record or an event holds it.
// Enumerations are written by their names (settings/enum_codec.h).
namespace quillora {

// The stored form: a Json object (members in byte order of their keys at every level),
// 32-bit floats widened. Fails for a non-finite float: "<key> is not a finite number",
// the key after the record's message prefix.
Result<Json> write_stored(const MemberTable& table, const void* record);
// The form for the pages and exports: members in declaration order, 32-bit floats at
// their own width.
OrderedJson write_page(const MemberTable& table, const void* record);
// Into a record that holds the values of absent members.
Status read_members(const MemberTable& table, void* record, const Json& value);
TextStatus read_members(const MemberTable& table, void* record, JsonTextReader& reader);
// The record's fields, the named types among them described as their field comes.
RecordDescription describe_members(const MemberTable& table, TypeCollection& types);
// The keys and required members, as the readers take them.
const json_read::RecordShape& record_shape(const MemberTable& table);

// How a member is held in a database column: an integer, a text, or an integer read as
// a flag (not zero). `none`: the member has no column of its own.
enum class ColumnKind : uint8_t { none, integer, text, flag };

namespace member_codecs {

using namespace json_read;
using namespace type_builders;

// How a value of each member type is written, read and described.
template <typename T>
struct Codec;

// A value the JSON types hold as it is.
template <typename T>
struct Plain {
  static Result<Json> stored(const T& value, std::string_view) { return Json(value); }
  static OrderedJson page(const T& value) { return OrderedJson(value); }
};

template <>
struct Codec<bool> : Plain<bool> {
  static constexpr ColumnKind column = ColumnKind::flag;
  static Result<bool> read(const Json& value) { return read_bool(value); }
  static TextResult<bool> read_text(JsonTextReader& reader) { return reader.read_bool(); }
  static DataType type(TypeCollection&) { return boolean(); }
};

template <>
struct Codec<std::string> : Plain<std::string> {
  static constexpr ColumnKind column = ColumnKind::text;
  static Result<std::string> read(const Json& value) { return read_string(value); }
  static TextResult<std::string> read_text(JsonTextReader& reader) { return reader.read_string(); }
  static DataType type(TypeCollection&) { return str(); }
};

// null for none.
template <typename T>
struct Codec<std::optional<T>> {
  // NULL in the column of the value's own kind.
  static constexpr ColumnKind column = [] {
    if constexpr (requires { Codec<T>::column; }) return Codec<T>::column;
    else return ColumnKind::none;
  }();
  static Result<Json> stored(const std::optional<T>& value, std::string_view name) {
    return value ? Codec<T>::stored(*value, name) : Json(nullptr);
  }
  static OrderedJson page(const std::optional<T>& value) { return value ? Codec<T>::page(*value) : OrderedJson(nullptr); }
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::nullopt;
    auto item = Codec<T>::read(value);
    if (!item) return tl::unexpected(item.error());
    return std::optional<T>(std::move(*item));
  }
  static TextResult<std::optional<T>> read_text(JsonTextReader& reader)
    requires requires { &Codec<T>::read_text; }
  {
    auto null = reader.read_null_if_next();
    if (!null) return tl::unexpected(null.error());
    if (*null) return std::nullopt;
    auto item = Codec<T>::read_text(reader);
    if (!item) return tl::unexpected(item.error());
    return std::optional<T>(std::move(*item));
  }
  static DataType type(TypeCollection& types) { return nullable(Codec<T>::type(types)); }
};

template <typename T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
struct Codec<T> : Plain<T> {
  static constexpr ColumnKind column = ColumnKind::integer;
  static constexpr uint64_t kMax = std::numeric_limits<T>::max();
  static constexpr std::string_view kName = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  static Result<T> read(const Json& value) {
    auto n = read_unsigned(value, kMax, kName);
    if (!n) return tl::unexpected(n.error());
    return static_cast<T>(*n);
  }
  static TextResult<T> read_text(JsonTextReader& reader) {
    auto n = reader.read_unsigned(kMax, kName);
    if (!n) return tl::unexpected(n.error());
    return static_cast<T>(*n);
  }
  static DataType type(TypeCollection&) {
    return prim(sizeof(T) == 1 ? Kind::U8 : sizeof(T) == 2 ? Kind::U16 : sizeof(T) == 4 ? Kind::U32 : Kind::U64);
  }
};

// Not read from JSON text (no record read that way holds one).
template <typename T>
  requires std::signed_integral<T>
struct Codec<T> : Plain<T> {
  static constexpr ColumnKind column = ColumnKind::integer;
  static constexpr std::string_view kName = sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
  static Result<T> read(const Json& value) {
    auto n = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), kName);
    if (!n) return tl::unexpected(n.error());
    return static_cast<T>(*n);
  }
  static DataType type(TypeCollection&) {
    return prim(sizeof(T) == 1 ? Kind::I8 : sizeof(T) == 2 ? Kind::I16 : sizeof(T) == 4 ? Kind::I32 : Kind::I64);
  }
};

inline Error not_finite(std::string_view key) { return Error(std::string(key) + " is not a finite number"); }

// Stored widened to double precision; for the pages at its own width.
template <>
struct Codec<float> {
  static Result<Json> stored(float value, std::string_view key) {
    if (!std::isfinite(value)) return tl::unexpected(not_finite(key));
    return json_f32_widened(value);
  }
  static OrderedJson page(float value) { return ordered_json_f32(value); }
  static Result<float> read(const Json& value) { return read_f32(value); }
  static TextResult<float> read_text(JsonTextReader& reader) { return reader.read_f32(); }
  static DataType type(TypeCollection&) { return prim(Kind::F32); }
};

// A float of a record whose writer puts null for one that is not finite: null reads back
// as NaN, any number as its nearest float.
struct F32OrNaN : Codec<float> {
  static Result<float> read(const Json& value);
  static TextResult<float> read_text(JsonTextReader& reader);
};

template <>
struct Codec<double> {
  static Result<Json> stored(double value, std::string_view key) {
    if (!std::isfinite(value)) return tl::unexpected(not_finite(key));
    return Json(value);
  }
  static OrderedJson page(double value) { return OrderedJson(value); }
  static Result<double> read(const Json& value) { return read_f64(value); }
  static TextResult<double> read_text(JsonTextReader& reader) { return reader.read_f64(); }
  static DataType type(TypeCollection&) { return prim(Kind::F64); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Result<Json> stored(const std::vector<T>& items, std::string_view key) {
    Json out = Json::array();
    for (const T& item : items) {
      auto written = Codec<T>::stored(item, key);
      if (!written) return written;
      out.push_back(std::move(*written));
    }
    return out;
  }
  static OrderedJson page(const std::vector<T>& items) {
    OrderedJson out = OrderedJson::array();
    for (const T& item : items) out.push_back(Codec<T>::page(item));
    return out;
  }
  static Result<std::vector<T>> read(const Json& value) {
    return read_list<T>(value, [](const Json& item) { return Codec<T>::read(item); });
  }
  static TextResult<std::vector<T>> read_text(JsonTextReader& reader)
    requires requires { &Codec<T>::read_text; }
  {
    return reader.read_list<T>([&reader] { return Codec<T>::read_text(reader); });
  }
  static DataType type(TypeCollection& types) { return list(Codec<T>::type(types)); }
};

// An object keyed by text; a key given twice keeps its later value.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static Result<Json> stored(const std::map<std::string, T>& items, std::string_view key) {
    Json out = Json::object();
    for (const auto& [name, item] : items) {
      auto written = Codec<T>::stored(item, key);
      if (!written) return written;
      out[name] = std::move(*written);
    }
    return out;
  }
  static OrderedJson page(const std::map<std::string, T>& items) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [name, item] : items) out[name] = Codec<T>::page(item);
    return out;
  }
  static Result<std::map<std::string, T>> read(const Json& value) {
    return read_map<T>(value, [](const Json& item) { return Codec<T>::read(item); });
  }
  static TextResult<std::map<std::string, T>> read_text(JsonTextReader& reader)
    requires requires { &Codec<T>::read_text; }
  {
    return reader.read_map<T>([&reader] { return Codec<T>::read_text(reader); });
  }
  static DataType type(TypeCollection& types) { return map(Codec<T>::type(types)); }
};

// Any JSON value, held as it came (a changed setting's value).
template <>
struct Codec<OrderedJson> {
  static Result<Json> stored(const OrderedJson& value, std::string_view) { return Json(value); }
  static OrderedJson page(const OrderedJson& value) { return value; }
  static Result<OrderedJson> read(const Json& value) { return OrderedJson(value); }
  static DataType type(TypeCollection&) { return prim(Kind::Unknown); }
};

// One of several types, written as the alternative it holds. Written and described
// only: no record reads one.
template <typename... A>
struct Codec<std::variant<A...>> {
  static OrderedJson page(const std::variant<A...>& value) {
    return std::visit([](const auto& alternative) { return Codec<std::remove_cvref_t<decltype(alternative)>>::page(alternative); },
                      value);
  }
  static DataType type(TypeCollection& types) { return one_of({Codec<A>::type(types)...}); }
};

TypeRef described_type(const MemberTable& table, TypeCollection& types);

// A nested record, through its own member table.
template <typename R>
  requires has_member_table<R>
struct Codec<R> {
  static Result<Json> stored(const R& record, std::string_view) { return write_stored(members_of<R>(), &record); }
  static OrderedJson page(const R& record) { return write_page(members_of<R>(), &record); }
  static Result<R> read(const Json& value) {
    R out;
    if (auto status = read_members(members_of<R>(), &out, value); !status) return tl::unexpected(status.error());
    return out;
  }
  static TextResult<R> read_text(JsonTextReader& reader) {
    R out;
    if (auto status = read_members(members_of<R>(), &out, reader); !status) return tl::unexpected(status.error());
    return out;
  }
  static DataType type(TypeCollection& types) { return named(described_type(members_of<R>(), types)); }
};

// The type of the member a member pointer points to.
template <typename P>
struct MemberPointer;
template <typename C, typename T>
struct MemberPointer<T C::*> {
  using Type = T;
};

}  // namespace member_codecs

// Whether a record must carry a member. `null_when_absent`: an absent member reads as
// none, yet the type description lists the key as always present (it is always written).
// `omitted_when_none`: a member that holds none is left out when written, and may be
// absent when read.
enum class Presence : uint8_t { required, defaulted, null_when_absent, omitted_when_none };

inline constexpr Presence kRequired = Presence::required;
inline constexpr Presence kDefaulted = Presence::defaulted;

struct Member {
  std::string_view key;
  Presence presence;
  std::string_view doc;  // lines joined by "\n"
  Result<Json> (*stored)(const void* record, std::string_view name);  // the name for messages
  OrderedJson (*page)(const void* record);
  Status (*read)(void* record, const Json& value);
  TextStatus (*read_text)(void* record, JsonTextReader& reader);  // null: not read from text
  DataType (*type)(TypeCollection& types);
  ColumnKind column_kind = ColumnKind::none;
  std::string_view column;  // the database column, when it is not named as the key
  bool count = false;       // an unsigned count, described as usize
  // Reads the member from the text of its column; null: the text is the member's value.
  void (*from_text)(void* record, std::string_view text) = nullptr;

  // The member (a 64-bit unsigned count) is described as usize.
  constexpr Member as_count() const {
    Member out = *this;
    out.count = true;
    return out;
  }

  // The member is kept in the database column `name` rather than the one named as its key.
  constexpr Member in_column(std::string_view name) const {
    Member out = *this;
    out.column = name;
    return out;
  }
  // The member has no column of its own (the row mapping leaves it alone).
  constexpr Member no_column() const {
    Member out = *this;
    out.column_kind = ColumnKind::none;
    return out;
  }
  constexpr std::string_view column_name() const { return column.empty() ? key : column; }

  // The member is kept in the text column `name` as a text of its own (a record as JSON,
  // say), read back by `parse`, which makes a value of any text (none for one it does not
  // read).
  constexpr Member in_text_column(std::string_view name, void (*parse)(void* record, std::string_view text)) const {
    Member out = in_column(name);
    out.column_kind = ColumnKind::text;
    out.from_text = parse;
    return out;
  }
};

// The entry of the member `Field` (&R::member, or a member of one of R's bases) of
// records of type `R`, written and read by the codec `C` (the one of the member's type
// unless the member is written and read otherwise). Tables write their entries with
// QUILLORA_MEMBER below, which names the member once.
template <typename R, auto Field,
          typename C = member_codecs::Codec<typename member_codecs::MemberPointer<decltype(Field)>::Type>>
constexpr Member member(std::string_view key, Presence presence, std::string_view doc = {}) {
  TextStatus (*read_text)(void*, JsonTextReader&) = nullptr;
  if constexpr (requires(JsonTextReader& reader) { C::read_text(reader); }) {
    read_text = [](void* record, JsonTextReader& reader) {
      return json_read::assign(static_cast<R*>(record)->*Field, C::read_text(reader));
    };
  }
  ColumnKind column_kind = ColumnKind::none;
  if constexpr (requires { C::column; }) column_kind = C::column;
  return {key,
          presence,
          doc,
          [](const void* record, std::string_view k) { return C::stored(static_cast<const R*>(record)->*Field, k); },
          [](const void* record) { return C::page(static_cast<const R*>(record)->*Field); },
          [](void* record, const Json& value) {
            return json_read::assign(static_cast<R*>(record)->*Field, C::read(value));
          },
          read_text,
          &C::type,
          column_kind,
          {},
          false};
}

// One entry of a member table, the member named once: its key is its name. The entries
// are written where the table names its record `R` (`using R = ...;`), and every entry is
// made for R itself, so a member one of R's bases declares needs nothing more:
//   QUILLORA_MEMBER(id, kRequired),
//   QUILLORA_MEMBER(settings_version, kDefaulted, "Schema version ..."),
//   QUILLORA_MEMBER(content, kRequired).in_column("transcript"),
#define QUILLORA_MEMBER(name, ...) ::quillora::member<R, &R::name>(#name, __VA_ARGS__)
// The same for a member written and read by the codec `Codec` rather than by its type's:
//   QUILLORA_MEMBER_AS(duration_secs, member_codecs::F32OrNaN, kRequired),
#define QUILLORA_MEMBER_AS(name, Codec, ...) ::quillora::member<R, &R::name, Codec>(#name, __VA_ARGS__)

// Whether a JSON array holding the members by position reads as the record too (`read`),
// beside the object that names them.
enum class Positional : uint8_t { no, read };

class MemberTable {
 public:
  // `message_prefix` comes before a member's key where a message names it.
  MemberTable(std::string_view type_name, std::span<const Member> members, Positional positional,
              TypeRef (*describe)(TypeCollection&), std::string_view message_prefix = {});

  std::span<const Member> members() const { return members_; }
  const json_read::RecordShape& shape() const { return shape_; }
  TypeRef describe(TypeCollection& types) const { return describe_(types); }
  std::string_view message_prefix() const { return message_prefix_; }

 private:
  std::span<const Member> members_;
  std::vector<std::string_view> keys_;
  std::unique_ptr<bool[]> required_;
  json_read::RecordShape shape_;
  TypeRef (*describe_)(TypeCollection&);
  std::string_view message_prefix_;
};

// The page form of a record with a member table.
template <typename R>
OrderedJson page_json(const R& record) {
  return write_page(members_of<R>(), &record);
}

// A record with a member table read from its JSON form (the page form parsed again
// reads back as the record).
template <typename R>
Result<R> read_record_value(const Json& value) {
  R out;
  if (auto status = read_members(members_of<R>(), &out, value); !status) return tl::unexpected(status.error());
  return out;
}

template <typename R>
TextResult<R> read_record_text(JsonTextReader& reader) {
  R out;
  if (auto status = read_members(members_of<R>(), &out, reader); !status) return tl::unexpected(status.error());
  return out;
}

// Enters the record's description under `ref`, its fields from its member table.
template <typename R>
TypeRef describe_record_type(TypeCollection& types, TypeRef ref, DeclarationLocation location, std::string doc = {}) {
  return describe_type(
      types, std::move(ref), std::move(location), [&types] { return describe_members(members_of<R>(), types); },
      std::move(doc));
}

// The columns of a record's table that hold its members, in member order: "a, b, c".
std::string column_list(const MemberTable& table);

}  // namespace quillora
