/*
 * Checks a JSON value against a type description by walking both together. Lists, maps, tuples and
 * records recurse into their parts with a longer path, and the first departure found is handed
 * back up unchanged. A named type is looked up in the collection and then checked as a string enum
 * or a record. An empty string means conformity at every level, so callers test only for that.
 */
#pragma once

#include <algorithm>
#include <string>
#include <variant>

#include "core/json.h"
#include "core/type_collection.h"

// Whether a JSON value an owner writes has the form its type description declares: the
// pages' client is typed from the description and receives the owner's JSON.
namespace quillora::test_support {

// Where `json` departs from `type`, as "<path>: <what>"; empty when it conforms. A record
// must hold its declared keys in the declared order (an optional one may be missing).
inline std::string type_departure(const OrderedJson& json, const DataType& type,
                                  const TypeCollection& types, const std::string& at = "$") {
  using Kind = DataType::Kind;
  // A non-negative integer may be stored as signed, for example when built from an int, so 5
  // passes in either storage and -1 fails.
  auto is_unsigned = [&] { return json.is_number_unsigned() || (json.is_number_integer() && json.get<int64_t>() >= 0); };
  auto expect = [&](bool ok, const char* what) { return ok ? std::string() : at + ": not " + what + ": " + json.dump(); };
  switch (type.kind) {
    case Kind::Boolean: return expect(json.is_boolean(), "a boolean");
    case Kind::Text: return expect(json.is_string(), "a string");
    case Kind::I8: case Kind::I16: case Kind::I32: case Kind::I64: return expect(json.is_number_integer(), "an integer");
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64: case Kind::Usize:
      return expect(is_unsigned(), "an unsigned integer");
    // An integer such as 3 passes here too, while 3.0 fails the integer kinds above.
    case Kind::F32: case Kind::F64: return expect(json.is_number(), "a number");
    // Nullable adds nothing to the path, since the inner value sits at the same place.
    case Kind::Nullable: return json.is_null() ? std::string() : type_departure(json, *type.inner, types, at);
    case Kind::List: {
      if (!json.is_array()) return expect(false, "a list");
      for (size_t i = 0; i < json.size(); ++i)
        if (auto d = type_departure(json[i], *type.inner, types, at + "[" + std::to_string(i) + "]"); !d.empty())
          return d;
      return {};
    }
    case Kind::Map: {
      if (!json.is_object()) return expect(false, "a map");
      for (const auto& item : json.items())
        if (auto d = type_departure(item.value(), *type.inner, types, at + "." + item.key()); !d.empty()) return d;
      return {};
    }
    case Kind::Tuple: {
      // The empty tuple is written as null, not [], so it has to be handled before the array
      // check.
      if (type.elements.empty()) return expect(json.is_null(), "null");
      if (!json.is_array() || json.size() != type.elements.size()) return expect(false, "a tuple of its length");
      for (size_t i = 0; i < json.size(); ++i)
        if (auto d = type_departure(json[i], type.elements[i], types, at + "[" + std::to_string(i) + "]"); !d.empty())
          return d;
      return {};
    }
    case Kind::Unknown: return {};
    case Kind::OneOf: {
      // One matching alternative is enough. When none match, the departure from the first
      // alternative is reported, and the general message serves only an empty list of
      // alternatives.
      std::string first;
      for (const auto& alternative : type.elements) {
        auto d = type_departure(json, alternative, types, at);
        if (d.empty()) return {};
        if (first.empty()) first = d;
      }
      return first.empty() ? expect(false, "one of its alternatives") : first;
    }
    case Kind::Named: break;
  }
  // Only Named reaches this point, as the other kinds return inside the switch.
  const NamedTypeDescription* described = types.find(*type.named);
  if (!described) return at + ": " + type.named->name + " is not described";
  if (const auto* values = std::get_if<StringEnumShape>(&described->shape)) {
    if (!json.is_string()) return expect(false, "a string");
    const bool known = std::any_of(values->values.begin(), values->values.end(),
                                   [&](const auto& v) { return v.value == json.get<std::string>(); });
    return expect(known, ("one of " + type.named->name).c_str());
  }
  if (!json.is_object()) return expect(false, ("a " + type.named->name + " record").c_str());
  const auto& fields = std::get<RecordDescription>(described->shape).fields;
  // Comparing joined keys catches missing, extra and misordered ones at once. For fields a, b
  // (optional) and c, the value {a, c} gives "a c " on both sides, while {c, a} gives "c a " and
  // is reported.
  std::string declared, written;
  for (const auto& f : fields)
    if (!f.optional || json.contains(f.name)) declared += f.name + " ";
  for (const auto& item : json.items()) written += item.key() + " ";
  if (declared != written) return at + ": keys [" + written + "], declared [" + declared + "]";
  // A key absent here belongs to an optional field, because the comparison above has already
  // turned away a missing required one.
  for (const auto& f : fields)
    if (json.contains(f.name))
      if (auto d = type_departure(json[f.name], f.type, types, at + "." + f.name); !d.empty()) return d;
  return {};
}

}  // namespace quillora::test_support
