#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"

// Reads command arguments out of JSON values with strict typing and the error wording
// the pages see: "invalid type: string \"x\", expected a boolean", "invalid value:
// integer `300`, expected u8", "missing field `name`", "unknown variant `x`, expected
// `a` or `b`". nlohmann's own conversions coerce (a number read as a boolean) and word
// their errors differently, so the readers are ours.
namespace quillora::commands {

// A value, or the reader's message.
template <typename T>
using ReadResult = tl::expected<T, std::string>;

inline tl::unexpected<std::string> read_error(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

// How a value found is named in a message: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const Json& value);

// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);
// "invalid value: <found>, expected <expected>".
std::string invalid_value(const Json& value, std::string_view expected);
// "invalid length <n>, expected <expected>".
std::string invalid_length(size_t length, std::string_view expected);
// "missing field `<name>`".
std::string missing_field(std::string_view name);
// "unknown variant `<found>`, expected one of `a`, `b`, `c`" (or "expected `a`" /
// "expected `a` or `b`" for one or two variants).
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants);

// JsonReader<T>::read(const Json&) -> ReadResult<T>. Specialise it for a record or an
// enumeration that travels as a command argument (RecordReader and read_enum help).
template <typename T, typename Enable = void>
struct JsonReader;

template <typename T>
ReadResult<T> read_json(const Json& value) {
  return JsonReader<T>::read(value);
}

template <>
struct JsonReader<std::string> {
  static ReadResult<std::string> read(const Json& v) {
    if (!v.is_string()) return read_error(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct JsonReader<bool> {
  static ReadResult<bool> read(const Json& v) {
    if (!v.is_boolean()) return read_error(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

// Any JSON value, taken as it is.
template <>
struct JsonReader<Json> {
  static ReadResult<Json> read(const Json& v) { return v; }
};

// Every JSON number, converted to the nearest value of the float type; a number that
// does not round to a finite value is an invalid value rather than an infinity.
template <>
struct JsonReader<float> {
  static ReadResult<float> read(const Json& v) {
    if (!v.is_number()) return read_error(invalid_type(v, "f32"));
    const auto f = narrow_to_f32(v.get<double>());
    if (!f) return read_error(invalid_value(v, "f32"));
    return *f;
  }
};

template <>
struct JsonReader<double> {
  static ReadResult<double> read(const Json& v) {
    if (!v.is_number()) return read_error(invalid_type(v, "f64"));
    const double d = v.get<double>();
    if (!std::isfinite(d)) return read_error(invalid_value(v, "f64"));
    return d;
  }
};

template <typename I>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "u64";
  }
}

// Whole JSON numbers within the type's range; a number with a fraction part (1.0
// included) is the wrong type, a whole number out of range an invalid value.
template <typename I>
struct JsonReader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static ReadResult<I> read(const Json& v) {
    constexpr std::string_view name = integer_type_name<I>();
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return read_error(invalid_value(v, name));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      const int64_t s = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
          return read_error(invalid_value(v, name));
      } else {
        if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            s > static_cast<int64_t>(std::numeric_limits<I>::max()))
          return read_error(invalid_value(v, name));
      }
      return static_cast<I>(s);
    }
    return read_error(invalid_type(v, name));
  }
};

// Null gives no value; anything else is read as the inner type.
template <typename T>
struct JsonReader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = JsonReader<T>::read(v);
    if (!inner) return read_error(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct JsonReader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return read_error(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = JsonReader<T>::read(element);
      if (!item) return read_error(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <typename T>
struct JsonReader<std::map<std::string, T>> {
  static ReadResult<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return read_error(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, element] : v.items()) {
      auto item = JsonReader<T>::read(element);
      if (!item) return read_error(std::move(item.error()));
      out.emplace(key, std::move(*item));
    }
    return out;
  }
};

template <typename A, typename B>
struct JsonReader<std::pair<A, B>> {
  static ReadResult<std::pair<A, B>> read(const Json& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!v.is_array()) return read_error(invalid_type(v, expected));
    if (v.size() < 2) return read_error(invalid_length(v.size(), expected));
    if (v.size() > 2) return read_error(invalid_length(v.size(), "fewer elements in array"));
    auto first = JsonReader<A>::read(v[0]);
    if (!first) return read_error(std::move(first.error()));
    auto second = JsonReader<B>::read(v[1]);
    if (!second) return read_error(std::move(second.error()));
    return std::pair<A, B>(std::move(*first), std::move(*second));
  }
};

// Reads the members of a record (a JSON object) into a struct:
//   auto r = RecordReader::open(v, "struct VoiceSnippet");
//   if (!r) return read_error(r.error());
//   if (auto e = r->required("id", out.id)) return read_error(*e);
//   if (auto e = r->optional("notes", out.notes)) return read_error(*e);
class RecordReader {
 public:
  // `expected` names the record for a value that is not an object ("struct Name").
  static ReadResult<RecordReader> open(const Json& value, std::string_view expected);

  // A member that must be present; a missing one is "missing field `key`".
  template <typename T>
  std::optional<std::string> required(std::string_view key, T& out) const {
    auto it = object_->find(key);
    if (it == object_->end()) return missing_field(key);
    return assign(*it, out);
  }
  // A member that may be left out; `out` keeps its value then. Null reads as the
  // member's type says (for std::optional: no value).
  template <typename T>
  std::optional<std::string> optional(std::string_view key, T& out) const {
    auto it = object_->find(key);
    if (it == object_->end()) return std::nullopt;
    return assign(*it, out);
  }

 private:
  explicit RecordReader(const Json& object) : object_(&object) {}
  template <typename T>
  static std::optional<std::string> assign(const Json& member, T& out) {
    auto value = JsonReader<T>::read(member);
    if (!value) return std::move(value.error());
    out = std::move(*value);
    return std::nullopt;
  }
  const Json* object_;
};

// Reads an enumeration written as the name of one of its variants.
template <typename E>
ReadResult<E> read_enum(const Json& value, std::initializer_list<std::pair<std::string_view, E>> variants) {
  if (!value.is_string()) return read_error(invalid_type(value, "string or map"));
  const auto& text = value.get_ref<const std::string&>();
  std::vector<std::string_view> names;
  for (const auto& [name, variant] : variants) {
    if (name == text) return variant;
    names.push_back(name);
  }
  return read_error(unknown_variant(text, names));
}

}  // namespace quillora::commands
