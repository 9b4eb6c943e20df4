#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Descriptions of the types that page commands take and return, from which the typed
// command bindings of the pages are generated. A description names the type, gives its
// shape (a record with fields, or a string enumeration with values), doc texts and where
// it is declared. Each owner describes its own types; the command interface collects
// them into one TypeCollection.
namespace quillora {

// A reference to a named type: its name and the collection's stable identifier.
struct TypeRef {
  std::string name;
  std::string identifier;
  bool operator==(const TypeRef&) const = default;
};

// The type of a field, argument or result: a primitive, a reference to a named type,
// nullable, list or map (text keys) of another type, a tuple of types (a JSON array
// of fixed length; the empty tuple stands for no value), any JSON value (Unknown) or one
// of several types (OneOf, its alternatives in `elements`). Usize is an unsigned 64-bit
// count.
struct DataType {
  enum class Kind {
    Boolean, Text, I8, I16, I32, I64, U8, U16, U32, U64, Usize, F32, F64, Named, Nullable, List, Map, Tuple, Unknown,
    OneOf
  };
  Kind kind = Kind::Text;
  std::optional<TypeRef> named;           // for Named
  std::shared_ptr<const DataType> inner;  // for Nullable, List, Map (the value type)
  std::vector<DataType> elements;         // for Tuple

  static DataType primitive(Kind kind) { return DataType{kind, std::nullopt, nullptr, {}}; }
  static DataType reference(TypeRef ref) { return DataType{Kind::Named, std::move(ref), nullptr, {}}; }
  static DataType nullable(DataType inner) { return wrap(Kind::Nullable, std::move(inner)); }
  static DataType list(DataType inner) { return wrap(Kind::List, std::move(inner)); }
  static DataType map(DataType value) { return wrap(Kind::Map, std::move(value)); }
  static DataType tuple(std::vector<DataType> elements) {
    return DataType{Kind::Tuple, std::nullopt, nullptr, std::move(elements)};
  }
  static DataType one_of(std::vector<DataType> alternatives) {
    return DataType{Kind::OneOf, std::nullopt, nullptr, std::move(alternatives)};
  }

  bool operator==(const DataType& other) const {
    if (kind != other.kind || named != other.named || elements != other.elements) return false;
    if (!inner || !other.inner) return inner == other.inner;
    return *inner == *other.inner;
  }

 private:
  static DataType wrap(Kind kind, DataType inner) {
    return DataType{kind, std::nullopt, std::make_shared<const DataType>(std::move(inner)), {}};
  }
};

struct FieldDescription {
  std::string name;  // the stored JSON key
  std::string doc;   // lines joined by "\n"; empty for none
  bool optional = false;  // the key may be absent
  bool deprecated = false;
  DataType type;
};

struct EnumValueDescription {
  std::string value;  // the stored spelling
  std::string doc;
  bool deprecated = false;
};

struct RecordDescription {
  std::vector<FieldDescription> fields;
};

struct StringEnumShape {
  std::vector<EnumValueDescription> values;
};

struct DeclarationLocation {
  std::string path;
  unsigned line = 0;
  unsigned column = 0;
  bool operator==(const DeclarationLocation&) const = default;
};

struct NamedTypeDescription {
  TypeRef ref;
  std::string doc;
  bool deprecated = false;
  DeclarationLocation location;
  std::variant<RecordDescription, StringEnumShape> shape;
};

// The descriptions of one command set, ordered by type name (byte order; the
// identifier decides between equal names). A type is entered before it is built, so a
// type that refers to itself, directly or not, is described once.
class TypeCollection {
 public:
  bool contains(const TypeRef& ref) const { return types_.count(key(ref)) != 0; }
  // Enters a type that is being described; its description follows with `finish`.
  void reserve(const TypeRef& ref);
  void finish(NamedTypeDescription description);

  const NamedTypeDescription* find(const TypeRef& ref) const;
  // Every finished description, in output order.
  std::vector<const NamedTypeDescription*> in_order() const;
  // The names in the order they were entered.
  const std::vector<std::string>& entered() const { return entered_; }
  size_t size() const { return types_.size(); }

 private:
  static std::pair<std::string, std::string> key(const TypeRef& ref) { return {ref.name, ref.identifier}; }
  std::map<std::pair<std::string, std::string>, std::optional<NamedTypeDescription>> types_;
  std::vector<std::string> entered_;
};

// Shared by every owner's description functions. `describe_type` enters the type under
// `ref`, then builds and stores its shape, once per collection; a later call only
// returns the reference. `record_of` pairs field names with types (all required, no
// docs); `string_enum_of` lists the JSON spellings of an enumeration.
using ShapeBuilder = std::function<std::variant<RecordDescription, StringEnumShape>()>;
TypeRef describe_type(TypeCollection& types, TypeRef ref, DeclarationLocation location, const ShapeBuilder& build,
                      std::string doc = {});
RecordDescription record_of(std::initializer_list<std::pair<std::string_view, DataType>> fields);
StringEnumShape string_enum_of(std::span<const std::string_view> values);

// Short forms for writing field types in the owners' description functions.
namespace type_builders {
using Kind = DataType::Kind;
inline DataType prim(Kind kind) { return DataType::primitive(kind); }
inline DataType named(TypeRef ref) { return DataType::reference(std::move(ref)); }
inline DataType nullable(DataType inner) { return DataType::nullable(std::move(inner)); }
inline DataType list(DataType inner) { return DataType::list(std::move(inner)); }
inline DataType map(DataType value) { return DataType::map(std::move(value)); }
inline DataType tuple(std::vector<DataType> elements) { return DataType::tuple(std::move(elements)); }
inline DataType one_of(std::vector<DataType> alternatives) { return DataType::one_of(std::move(alternatives)); }
inline DataType str() { return prim(Kind::Text); }
inline DataType boolean() { return prim(Kind::Boolean); }
// A record field with its documentation; `optional`: the key may be absent.
inline FieldDescription field(std::string_view name, DataType type, std::string_view doc = {}, bool optional = false) {
  return {std::string(name), std::string(doc), optional, false, std::move(type)};
}
}  // namespace type_builders

}  // namespace quillora
