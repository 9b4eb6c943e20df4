#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// Reading a parsed JSON value with strict types, and the wording of every JSON reading
// error. Messages follow one pattern, which pages, stores and the import rely on:
// "invalid type: <found>, expected <kind>", "invalid value: <found>, expected <kind>",
// "invalid length <n>, expected <kind>", "unknown variant `<text>`, expected ...",
// "missing field `<key>`", "duplicate field `<key>`". The text reader
// (core/json_text_reader.h) words its failures with the same functions.
namespace quillora::json_read {

// How a message spells the value it found. The readers' messages reach pages, stored
// reports and tests in the spelling each has always had, so the spelling is chosen by
// the caller; they differ in floats, in how a string is quoted and in what a value of
// no JSON kind is called.
enum class FloatSpelling {
  json,      // as the JSON writer prints it: "2.0", "1e+300"
  shortest,  // format_f64_shortest: "2.0", "1e20", "0.00001"
  compact,   // shortest text with a point or an exponent: "2.0", "1e-7", "NaN", "inf"
  plain,     // fmt's default: "2", "1.5", "1e+39"
};

struct Spelling {
  FloatSpelling floats = FloatSpelling::json;
  bool escape_strings = true;        // "string \"a\\\"b\"" (debug_quoted), else as it stands
  std::string_view other = "value";  // a value of no JSON kind (a discarded one)
};

// Parsed values (the settings record and its neighbours).
inline constexpr Spelling kValueSpelling{};
// Command arguments from the pages.
inline constexpr Spelling kArgumentSpelling{FloatSpelling::compact, true, "unknown value"};
// Text read by the text reader.
inline constexpr Spelling kTextSpelling{FloatSpelling::shortest, true, "value"};

// A float the way the settings documents and the text reader's messages print it: the
// shortest text that reads back as the same double, "1.0" for whole values, exponents
// only far from 1 ("1e20", "1e-7").
std::string format_f64_shortest(double value);

// Names the offending value: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value, const Spelling& spelling = kValueSpelling);
std::string describe(const OrderedJson& value, const Spelling& spelling = kValueSpelling);

// The one wording of a value that does not fit: "invalid type: <found>, expected
// <expected>" for the wrong kind of value, "invalid value: ..." for one out of range.
enum class Misfit { type, value };
std::string misfit_message(Misfit misfit, std::string_view found, std::string_view expected);

Error invalid_type(const Json& value, std::string_view expected, const Spelling& spelling = kValueSpelling);
Error invalid_type(const OrderedJson& value, std::string_view expected, const Spelling& spelling = kValueSpelling);
Error invalid_value(const Json& value, std::string_view expected, const Spelling& spelling = kValueSpelling);
Error invalid_value(const OrderedJson& value, std::string_view expected, const Spelling& spelling = kValueSpelling);
// "invalid length <n>, expected <expected>".
Error invalid_length(size_t length, std::string_view expected);
// "unknown variant `<text>`, expected <allowed>" with the allowed names listed in order
// ("expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`").
Error unknown_variant(std::string_view text, std::span<const std::string_view> allowed);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// Scalars. `expected` for texts is "a string", for booleans "a boolean". The forms
// without a spelling spell as parsed values do (and can be passed as readers).
Result<bool> read_bool(const Json& value, const Spelling& spelling);
inline Result<bool> read_bool(const Json& value) { return read_bool(value, kValueSpelling); }
Result<std::string> read_string(const Json& value, const Spelling& spelling);
inline Result<std::string> read_string(const Json& value) { return read_string(value, kValueSpelling); }
Result<std::optional<std::string>> read_optional_string(const Json& value);
// The same over a value that keeps its members in the order they came.
Result<bool> read_bool(const OrderedJson& value);
Result<std::string> read_string(const OrderedJson& value);
// A JSON integer in [0, max]; `type_name` is "u8", "u16", "u32" or "u64".
Result<uint64_t> read_unsigned(const Json& value, uint64_t max, std::string_view type_name,
                               const Spelling& spelling = kValueSpelling);
// A JSON integer in [min, max]; `type_name` is "i8" to "i64".
Result<int64_t> read_signed(const Json& value, int64_t min, int64_t max, std::string_view type_name,
                            const Spelling& spelling = kValueSpelling);
// Any JSON number; the single-precision reader refuses values that do not round to a
// finite float, the double reader refuses non-finite values.
Result<float> read_f32(const Json& value, const Spelling& spelling);
inline Result<float> read_f32(const Json& value) { return read_f32(value, kValueSpelling); }
Result<double> read_f64(const Json& value, const Spelling& spelling);
inline Result<double> read_f64(const Json& value) { return read_f64(value, kValueSpelling); }

// Moves a read value into `target` (of its type or one it converts to), or passes the
// read's error on; for the text reader's results (core/json_text_reader.h) as well as
// for these.
template <typename T, typename V, typename E>
tl::expected<void, E> assign(T& target, tl::expected<V, E> read) {
  if (!read) return tl::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}
// The same, with the failure's message led by `context` ("confidence: ").
template <typename T>
Status assign(T& target, Result<T> read, std::string_view context) {
  if (!read) return fail(std::string(context) + read.error().message);
  target = std::move(*read);
  return ok();
}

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
// field i its absent value. The text reader reads records from the same table.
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
// The same over a value that keeps its members in the order they came.
using OrderedFieldReader = std::function<Status(size_t field, const OrderedJson& value)>;
Status read_record(const OrderedJson& value, const RecordShape& shape, const OrderedFieldReader& read,
                   const FieldDefault& absent);

}  // namespace quillora::json_read
