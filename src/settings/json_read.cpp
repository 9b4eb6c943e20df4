/*
 * Turns JSON values into typed results, or into errors that name what was found and what was
 * expected. The scalar readers check the JSON kind first and then the range, without coercing
 * strings or booleans. read_record builds on them through callbacks: it matches keys or positions
 * to field numbers, lets the caller read the field, and stops at the first error, by which time
 * earlier fields may already have been delivered.
 */
#include "settings/json_read.h"

#include <cmath>

#include <fmt/format.h>

#include "core/debug_quote.h"

namespace quillora::settings::json_read {

namespace {
}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    // dump() keeps the JSON spelling, so 2.0 is reported as `2.0`.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", debug_quoted(value.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error invalid_value(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
Error unknown_variant(std::string_view text, std::span<const std::string_view> allowed) {
  std::string list;
  if (allowed.empty()) {
    return Error(fmt::format("unknown variant `{}`, there are no variants", text));
  } else if (allowed.size() == 1) {
    list = fmt::format("`{}`", allowed[0]);
  } else if (allowed.size() == 2) {
    list = fmt::format("`{}` or `{}`", allowed[0], allowed[1]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < allowed.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", allowed[i]);
    }
  }
  return Error(fmt::format("unknown variant `{}`, expected {}", text, list));
}

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return tl::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
  // Null means no value, while "" stays a present, empty string.
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<uint64_t> read_unsigned(const Json& value, uint64_t max, std::string_view type_name) {
  // Must come before the signed branch: is_number_integer() is true for unsigned values too, and
  // one above the int64 maximum would turn negative there.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > max) return tl::unexpected(invalid_value(value, type_name));
    return n;
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64 and let it
    // pass a u64 limit. With max 255, 300 is an invalid value, whereas 2.0 is an invalid type
    // because it is stored as a float.
    if (n < 0 || static_cast<uint64_t>(n) > max) return tl::unexpected(invalid_value(value, type_name));
    return static_cast<uint64_t>(n);
  }
  return tl::unexpected(invalid_type(value, type_name));
}

Result<float> read_f32(const Json& value) {
  // Integers are accepted as well: 3 reads as 3.0.
  if (!value.is_number()) return tl::unexpected(invalid_type(value, "f32"));
  // Refused unless it rounds to a finite float.
  const auto f = narrow_to_f32(value.get<double>());
  if (!f) return tl::unexpected(invalid_value(value, "f32"));
  return *f;
}

Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return tl::unexpected(invalid_type(value, "f64"));
  const double d = value.get<double>();
  if (!std::isfinite(d)) return tl::unexpected(invalid_value(value, "f64"));
  return d;
}

Result<std::map<std::string, std::string>> read_string_map(const Json& value) {
  return read_map<std::string>(value, read_string);
}

// The index is also the position in RecordShape::required and the field number given to the
// callbacks, so these tables must keep the same order.
std::optional<size_t> match_field(std::span<const std::string_view> keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

Status read_record(const Json& value, const RecordShape& shape, const FieldReader& read,
                   const FieldDefault& absent) {
  const size_t count = shape.keys.size();
  if (value.is_object()) {
    std::vector<bool> seen(count, false);
    for (const auto& [key, member] : value.items()) {
      auto field = match_field(shape.keys, key);
      // Unknown keys are skipped, not refused, so a record with extra members still reads.
      if (!field) continue;
      if (seen[*field]) return tl::unexpected(duplicate_field(shape.keys[*field]));
      if (auto ok = read(*field, member); !ok) return ok;
      seen[*field] = true;
    }
    // Required fields are all checked before the first default is applied; the error names the
    // first missing one in table order, not in JSON order.
    for (size_t i = 0; i < count; ++i) {
      if (!seen[i] && shape.required[i]) return tl::unexpected(missing_field(shape.keys[i]));
    }
    for (size_t i = 0; i < count; ++i) {
      if (!seen[i]) absent(i);
    }
    return ok();
  }
  if (value.is_array() && shape.positional) {
    for (size_t i = 0; i < count; ++i) {
      // A short array is fine as long as the fields it leaves out are optional. With three
      // required fields and two elements, i reaches 2 and the error says "invalid length 2".
      if (i < value.size()) {
        if (auto ok = read(i, value[i]); !ok) return ok;
      } else if (shape.required[i]) {
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, shape.type_name, count));
      } else {
        absent(i);
      }
    }
    // Surplus elements are an error, unlike unknown object keys, and are noticed only after the
    // fields have been read.
    if (value.size() > count) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return ok();
  }
  // Arrays end up here too when the shape is not positional.
  return tl::unexpected(invalid_type(value, fmt::format("struct {}", shape.type_name)));
}

}  // namespace quillora::settings::json_read
