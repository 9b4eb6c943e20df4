#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The building blocks of the settings readers. Messages follow one pattern, which the
// pages and the import reader rely on: "invalid type: <what>, expected <kind>",
// "invalid value: <what>, expected <kind>", "unknown variant `<text>`, expected ...",
// "missing field `<key>`", "duplicate field `<key>`".
namespace quillora::settings::json_read {

// Names the offending value: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

Error invalid_type(const Json& value, std::string_view expected);
Error invalid_value(const Json& value, std::string_view expected);
// "unknown variant `<text>`, expected <allowed>" with the allowed names listed in order.
Error unknown_variant(std::string_view text, std::span<const std::string_view> allowed);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// Scalars. `expected` for texts is "a string", for booleans "a boolean".
Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
Result<std::optional<std::string>> read_optional_string(const Json& value);
// A JSON integer in [0, max]; `type_name` is "u8", "u16", "u32" or "u64".
Result<uint64_t> read_unsigned(const Json& value, uint64_t max, std::string_view type_name);
// Any JSON number; the single-precision reader refuses values outside the float range.
Result<float> read_f32(const Json& value);
Result<double> read_f64(const Json& value);

// Lists and maps whose elements are read by `element`.
template <typename T>
Result<std::vector<T>> read_list(const Json& value, const std::function<Result<T>(const Json&)>& element) {
  if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto read = element(item);
    if (!read) return tl::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

template <typename T>
Result<std::map<std::string, T>> read_map(const Json& value, const std::function<Result<T>(const Json&)>& element) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, item] : value.items()) {
    auto read = element(item);
    if (!read) return tl::unexpected(read.error());
    out.insert_or_assign(key, std::move(*read));
  }
  return out;
}

Result<std::map<std::string, std::string>> read_string_map(const Json& value);

// Reading a record: a table of its fields in declaration order, whether each is
// required, and two callbacks, one that reads field i from a value and one that gives
// field i its absent value.
struct RecordShape {
  std::string_view type_name;  // "PostProcessAction"
  std::span<const std::string_view> keys;
  std::span<const bool> required;
  // Whether a JSON array holding the fields by position is read too.
  bool positional = true;
};
using FieldReader = std::function<Status(size_t field, const Json& value)>;
using FieldDefault = std::function<void(size_t field)>;

// The index of the field that `key` names, exactly and case-sensitively.
std::optional<size_t> match_field(std::span<const std::string_view> keys, std::string_view key);

Status read_record(const Json& value, const RecordShape& shape, const FieldReader& read,
                   const FieldDefault& absent);

}  // namespace quillora::settings::json_read
