/*
 * Collects type descriptions in a map keyed by name and identifier, where an empty optional marks
 * a type entered but not yet described. describe_type drives the sequence of reserve, build and
 * finish, and the lookups pass over entries that are still empty.
 */
#include "core/type_collection.h"

#include <functional>
#include <span>
#include <string_view>

namespace quillora {

void TypeCollection::reserve(const TypeRef& ref) {
  // Only a first insertion records the name, so reserving the same type twice leaves one entry.
  if (types_.emplace(key(ref), std::nullopt).second) entered_.push_back(ref.name);
}

void TypeCollection::finish(NamedTypeDescription description) {
  // The key is taken before the description is moved from, because the move may empty its ref.
  auto k = key(description.ref);
  types_[k] = std::move(description);
}

const NamedTypeDescription* TypeCollection::find(const TypeRef& ref) const {
  auto it = types_.find(key(ref));
  // A type still being built gives null here, although contains already answers true for it.
  return it == types_.end() || !it->second ? nullptr : &*it->second;
}

std::vector<const NamedTypeDescription*> TypeCollection::in_order() const {
  std::vector<const NamedTypeDescription*> out;
  for (const auto& [k, description] : types_) {
    if (description) out.push_back(&*description);
  }
  return out;
}

// Describes the type once: entered first, built (its field types depth first), stored.
TypeRef describe_type(TypeCollection& types, TypeRef ref, DeclarationLocation location, const ShapeBuilder& build,
                      std::string doc) {
  if (types.contains(ref)) return ref;
  // The entry must exist before build() runs: a field referring back to this type then returns at
  // the check above instead of recursing without end.
  types.reserve(ref);
  NamedTypeDescription description;
  description.ref = ref;
  description.doc = std::move(doc);
  description.location = std::move(location);
  description.shape = build();
  types.finish(std::move(description));
  return ref;
}

RecordDescription record_of(std::initializer_list<std::pair<std::string_view, DataType>> fields) {
  RecordDescription shape;
  for (const auto& [name, type] : fields) shape.fields.push_back({std::string(name), {}, false, false, type});
  return shape;
}

StringEnumShape string_enum_of(std::span<const std::string_view> values) {
  StringEnumShape shape;
  for (std::string_view value : values) shape.values.push_back({std::string(value), {}, false});
  return shape;
}

}  // namespace quillora
