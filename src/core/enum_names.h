#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The names an enumeration is written by, wherever it is declared. Its EnumNames
// specialisation (at global scope, beside its writer) gives `type_name`, `names` (the
// JSON names in value order) and `error_names` (the list an unrecognised-name message
// gives); one of a subsystem of its own gives its description as `describe` too. The
// settings' readers and their member codec are settings/enums.h and settings/enum_codec.h.
namespace quillora {

template <typename E>
struct EnumNames;

template <typename E>
constexpr std::string_view json_name(E value) {
  return EnumNames<E>::names[static_cast<size_t>(value)];
}

// The value of the name `text`, compared byte for byte; none for any other text.
template <typename E>
constexpr std::optional<E> enum_of_name(std::string_view text) {
  const auto& names = EnumNames<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace quillora
