#pragma once

#include <string_view>

#include "core/json_text_reader.h"
#include "settings/enums.h"

// The settings enumerations read from JSON text, as read_enum and read_log_level read
// them from a parsed value.
namespace quillora::settings {

// A name as a string, or an object whose single member is the name with the value null.
template <typename E>
TextResult<E> read_enum(JsonTextReader& reader) {
  auto index = reader.read_variant([](std::string_view name) -> Result<size_t> {
    auto value = parse_enum_name<E>(name);
    if (!value) return tl::unexpected(value.error());
    return static_cast<size_t>(*value);
  });
  if (!index) return tl::unexpected(index.error());
  return static_cast<E>(*index);
}

// A string as parse_log_level reads it, or an integer 1 ("trace") to 5 ("error").
TextResult<LogLevel> read_log_level(JsonTextReader& reader);
template <>
inline TextResult<LogLevel> read_enum<LogLevel>(JsonTextReader& reader) {
  return read_log_level(reader);
}

}  // namespace quillora::settings
