#pragma once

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
#include "core/json_read.h"
#include "core/result.h"

// Reads command arguments out of JSON values with strict typing: the readers and the
// error wording of core/json_read.h in the spelling the pages see (kArgumentSpelling):
// "invalid type: string \"x\", expected a boolean", "invalid value: integer `300`,
// expected u8", "missing field `name`", "unknown variant `x`, expected `a` or `b`".
// nlohmann's own conversions coerce (a number read as a boolean) and word their errors
// differently. JsonReader<T> picks the reader for an argument's C++ type.
namespace quillora::commands {

// A value, or the reader's message.
template <typename T>
using ReadResult = tl::expected<T, std::string>;

inline tl::unexpected<std::string> read_error(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}
inline tl::unexpected<std::string> read_error(Error error) { return read_error(std::move(error.message)); }

// A read of core/json_read.h as a command argument's result.
template <typename T>
ReadResult<T> argument(Result<T> read) {
  if (!read) return read_error(std::move(read.error()));
  return std::move(*read);
}

using json_read::kArgumentSpelling;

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
  static ReadResult<std::string> read(const Json& v) { return argument(json_read::read_string(v, kArgumentSpelling)); }
};

template <>
struct JsonReader<bool> {
  static ReadResult<bool> read(const Json& v) { return argument(json_read::read_bool(v, kArgumentSpelling)); }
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
  static ReadResult<float> read(const Json& v) { return argument(json_read::read_f32(v, kArgumentSpelling)); }
};

template <>
struct JsonReader<double> {
  static ReadResult<double> read(const Json& v) { return argument(json_read::read_f64(v, kArgumentSpelling)); }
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
    if constexpr (std::is_unsigned_v<I>) {
      auto n = json_read::read_unsigned(v, std::numeric_limits<I>::max(), name, kArgumentSpelling);
      if (!n) return read_error(std::move(n.error()));
      return static_cast<I>(*n);
    } else {
      auto n = json_read::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name,
                                      kArgumentSpelling);
      if (!n) return read_error(std::move(n.error()));
      return static_cast<I>(*n);
    }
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
    if (!v.is_array()) return read_error(json_read::invalid_type(v, "a sequence", kArgumentSpelling));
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
    if (!v.is_object()) return read_error(json_read::invalid_type(v, "a map", kArgumentSpelling));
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
    if (!v.is_array()) return read_error(json_read::invalid_type(v, expected, kArgumentSpelling));
    if (v.size() < 2) return read_error(json_read::invalid_length(v.size(), expected));
    if (v.size() > 2) return read_error(json_read::invalid_length(v.size(), "fewer elements in array"));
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
    if (it == object_->end()) return json_read::missing_field(key).message;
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
  if (!value.is_string()) return read_error(json_read::invalid_type(value, "string or map", kArgumentSpelling));
  const auto& text = value.get_ref<const std::string&>();
  std::vector<std::string_view> names;
  for (const auto& [name, variant] : variants) {
    if (name == text) return variant;
    names.push_back(name);
  }
  return read_error(json_read::unknown_variant(text, names));
}

}  // namespace quillora::commands
