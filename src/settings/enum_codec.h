#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "core/member_table.h"
#include "settings/enum_text.h"
#include "settings/enums.h"
#include "settings/type_descriptions.h"

// Members of an enumeration type in member tables: written and read by the names of its
// EnumNames (core/enum_names.h).
namespace quillora {

namespace settings {
// The description of a settings enumeration (type_descriptions.cpp).
TypeRef settings_enum_type_info(TypeCollection& types, std::string_view type_name,
                                std::span<const std::string_view> names);
}  // namespace settings

namespace member_codecs {

// One declared outside the settings gives its description as EnumNames<E>::describe; the
// settings' own are described by name.
template <typename E>
  requires std::is_enum_v<E>
struct Codec<E> {
  static Result<Json> stored(E value, std::string_view) { return Json(std::string(settings::json_name(value))); }
  static OrderedJson page(E value) { return OrderedJson(std::string(settings::json_name(value))); }
  static Result<E> read(const Json& value) { return settings::read_enum<E>(value); }
  static TextResult<E> read_text(JsonTextReader& reader) { return settings::read_enum<E>(reader); }
  static DataType type(TypeCollection& types) {
    using Names = settings::EnumNames<E>;
    if constexpr (requires { Names::describe(types); }) {
      return type_builders::named(Names::describe(types));
    } else {
      return type_builders::named(settings::settings_enum_type_info(types, Names::type_name, Names::names));
    }
  }
};

}  // namespace member_codecs
}  // namespace quillora
