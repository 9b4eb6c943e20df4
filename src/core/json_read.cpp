/*
 * Checks values of an already parsed JSON document against the type a caller wants and words the
 * failure when they do not fit. A reader tests the kind of the value first and its range second,
 * so a misfit is reported either as an invalid type or as an invalid value. Both texts are built
 * by describe and misfit_message, which keeps the wording in one place. Records are read through a
 * table of keys and two callbacks, one for a field that is present and one for a field that is
 * absent. Nothing is kept between calls, and the first failure ends a read.
 */
#include "core/json_read.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/debug_quote.h"

namespace quillora::json_read {

namespace {

// Shortest text with a decimal point or an exponent always present ("1.0", "1.5",
// "1e300", "1e-7").
std::string format_compact(double value) {
  // These two are caught before the formatting below, which would see neither an 'e' nor a point
  // in "inf" and add ".0" to it.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // fmt writes "1e+300" and "1e-07"; this form is "1e300" and "1e-7".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  // The sign is taken off first so that the zeros behind it can be stripped: "-07" sets negative
  // and leaves "07", which becomes "7". The loop keeps the last digit, whatever it is.
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

// The spellings part ways on values that are not finite: the JSON writer and format_f64_shortest
// give "null", format_compact gives "NaN", "inf" or "-inf".
std::string spell_float(double d, FloatSpelling spelling) {
  switch (spelling) {
    case FloatSpelling::json: return Json(d).dump();
    case FloatSpelling::shortest: return format_f64_shortest(d);
    case FloatSpelling::compact: return format_compact(d);
    case FloatSpelling::plain: break;
  }
  return fmt::format("{}", d);
}

}  // namespace

// Lets std::to_chars find the shortest digits that read back as the same double, takes digits and
// exponent apart, and then places the point itself. Plain notation is used while kk, the position
// of the point, is from -4 to 16; outside that range an exponent is written.
std::string format_f64_shortest(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign; with the plus left in, the parse would
  // fail and exponent would stay 0.
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // For 123.45 the text is "1.2345e+02": digits is "12345", length 5, exponent 2, so k is -2 and
  // kk is 3, which puts the point after "123".
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // position of the decimal point
  // A whole number: 1200 has the digits "12" with k 2 and kk 4, so two zeros and ".0" follow and
  // the result is "1200.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // The point lies left of all digits. 0.00001 has the digit "1" and kk -4, so four zeros are
    // put between "0." and the digit.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point before the exponent. For 1e20 kk is 21, and the exponent
    // counted from the first digit is kk - 1, giving "1e20"; 1.5e20 has two digits and is written
    // by the next branch.
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

// One body serves both JSON types, which differ only in how they keep object members. Lists, maps
// and byte arrays are named by kind alone, so a message does not grow with their content, while a
// string is quoted in full.
template <typename J>
std::string describe_any(const J& value, const Spelling& spelling) {
  switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>() ? "true" : "false");
    case J::value_t::number_unsigned: return fmt::format("integer `{}`", value.template get<uint64_t>());
    case J::value_t::number_integer: return fmt::format("integer `{}`", value.template get<int64_t>());
    case J::value_t::number_float: return fmt::format("floating point `{}`", spell_float(value.template get<double>(), spelling.floats));
    case J::value_t::string: {
      const auto& text = value.template get_ref<const std::string&>();
      return spelling.escape_strings ? "string " + debug_quoted(text) : fmt::format("string \"{}\"", text);
    }
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    case J::value_t::binary: return "byte array";
    case J::value_t::discarded: break;
  }
  return std::string(spelling.other);
}

}  // namespace

std::string describe(const Json& value, const Spelling& spelling) { return describe_any(value, spelling); }
std::string describe(const OrderedJson& value, const Spelling& spelling) { return describe_any(value, spelling); }

std::string misfit_message(Misfit misfit, std::string_view found, std::string_view expected) {
  return fmt::format("invalid {}: {}, expected {}", misfit == Misfit::type ? "type" : "value", found, expected);
}

Error invalid_type(const Json& value, std::string_view expected, const Spelling& spelling) {
  return Error(misfit_message(Misfit::type, describe(value, spelling), expected));
}

Error invalid_type(const OrderedJson& value, std::string_view expected, const Spelling& spelling) {
  return Error(misfit_message(Misfit::type, describe(value, spelling), expected));
}

Error invalid_value(const OrderedJson& value, std::string_view expected, const Spelling& spelling) {
  return Error(misfit_message(Misfit::value, describe(value, spelling), expected));
}

Error invalid_value(const Json& value, std::string_view expected, const Spelling& spelling) {
  return Error(misfit_message(Misfit::value, describe(value, spelling), expected));
}

Error invalid_length(size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> allowed) {
  std::string list;
  // Without any allowed name there is nothing to list after "expected", so this message has its
  // own ending.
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

namespace {

template <typename J>
Result<bool> read_bool_any(const J& value, const Spelling& spelling) {
  if (!value.is_boolean()) return tl::unexpected(invalid_type(value, "a boolean", spelling));
  return value.template get<bool>();
}

template <typename J>
Result<std::string> read_string_any(const J& value, const Spelling& spelling) {
  if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string", spelling));
  return value.template get<std::string>();
}

}  // namespace

Result<bool> read_bool(const Json& value, const Spelling& spelling) { return read_bool_any(value, spelling); }
Result<bool> read_bool(const OrderedJson& value) { return read_bool_any(value, kValueSpelling); }
Result<std::string> read_string(const Json& value, const Spelling& spelling) { return read_string_any(value, spelling); }
Result<std::string> read_string(const OrderedJson& value) { return read_string_any(value, kValueSpelling); }

Result<std::optional<std::string>> read_optional_string(const Json& value) {
  // Null counts as a valid absent text. A value of another kind than null or string fails with the
  // message of read_string.
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Takes whole numbers from either integer kind of the JSON type. With max 255, 300 gives "invalid
// value: integer `300`, expected u8", while 2.0 is a float and gives an invalid type although it
// is whole.
Result<uint64_t> read_unsigned(const Json& value, uint64_t max, std::string_view type_name, const Spelling& spelling) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > max) return tl::unexpected(invalid_value(value, type_name, spelling));
    return n;
  }
  // The JSON library also answers true here for unsigned values, so the unsigned test has to come
  // first: a number above the int64_t range would otherwise be read as a negative one. What
  // arrives here is a signed value, which may still be 0 or more.
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) return tl::unexpected(invalid_value(value, type_name, spelling));
    return static_cast<uint64_t>(n);
  }
  return tl::unexpected(invalid_type(value, type_name, spelling));
}

Result<int64_t> read_signed(const Json& value, int64_t min, int64_t max, std::string_view type_name,
                            const Spelling& spelling) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    // min is cast only when it is positive. A min of -128 cast to uint64_t would be a huge number,
    // and every ordinary value would then fall below it.
    if (n > static_cast<uint64_t>(max) || (min > 0 && n < static_cast<uint64_t>(min)))
      return tl::unexpected(invalid_value(value, type_name, spelling));
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n < min || n > max) return tl::unexpected(invalid_value(value, type_name, spelling));
    return n;
  }
  return tl::unexpected(invalid_type(value, type_name, spelling));
}

Result<float> read_f32(const Json& value, const Spelling& spelling) {
  if (!value.is_number()) return tl::unexpected(invalid_type(value, "f32", spelling));
  // Refused unless it rounds to a finite float.
  const auto f = narrow_to_f32(value.get<double>());
  if (!f) return tl::unexpected(invalid_value(value, "f32", spelling));
  return *f;
}

Result<double> read_f64(const Json& value, const Spelling& spelling) {
  if (!value.is_number()) return tl::unexpected(invalid_type(value, "f64", spelling));
  const double d = value.get<double>();
  // Reached with infinity or NaN only when the value was built in code, since JSON text has no
  // spelling for them.
  if (!std::isfinite(d)) return tl::unexpected(invalid_value(value, "f64", spelling));
  return d;
}

Result<std::map<std::string, std::string>> read_string_map(const Json& value) {
  return read_map<std::string>(value, [](const Json& item) { return read_string(item); });
}

// A linear search that returns the first match; the index is the field number that the callbacks
// of read_record receive.
std::optional<size_t> match_field(std::span<const std::string_view> keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

namespace {

// Reads an object by key or, if the shape permits, an array by position. shape.required must be as
// long as shape.keys, since both are indexed by the same field number. After a failure some fields
// may already have been handed to read, so a caller should not use a half filled record.
template <typename J, typename Reader>
Status read_record_any(const J& value, const RecordShape& shape, const Reader& read, const FieldDefault& absent) {
  const size_t count = shape.keys.size();
  if (value.is_object()) {
    std::vector<bool> seen(count, false);
    for (const auto& [key, member] : value.items()) {
      auto field = match_field(shape.keys, key);
      // Keys that the table does not name are skipped without an error, whatever their value.
      if (!field) continue;
      if (seen[*field]) return tl::unexpected(duplicate_field(shape.keys[*field]));
      if (auto ok = read(*field, member); !ok) return ok;
      seen[*field] = true;
    }
    // Missing required fields are looked for in a pass of their own, so no default is given out
    // when the object is going to be refused. The first one in table order is reported, wherever
    // the other keys stood.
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
      // Fields are matched by index here, and those past the end of the array count as absent.
      // With three keys, two elements and a required third field, the failure is "invalid length
      // 2, expected struct ... with 3 elements".
      if (i < value.size()) {
        if (auto ok = read(i, value[i]); !ok) return ok;
      } else if (shape.required[i]) {
        return tl::unexpected(
            invalid_length(i, fmt::format("struct {} with {} elements", shape.type_name, count)));
      } else {
        absent(i);
      }
    }
    // Surplus elements are an error, unlike unknown keys of an object, because a position has no
    // name by which it could be passed over. This is checked after the known fields, so a bad
    // element among those is reported first.
    if (value.size() > count) return tl::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return ok();
  }
  return tl::unexpected(invalid_type(value, fmt::format("struct {}", shape.type_name)));
}

}  // namespace

Status read_record(const Json& value, const RecordShape& shape, const FieldReader& read,
                   const FieldDefault& absent) {
  return read_record_any(value, shape, read, absent);
}

Status read_record(const OrderedJson& value, const RecordShape& shape, const OrderedFieldReader& read,
                   const FieldDefault& absent) {
  return read_record_any(value, shape, read, absent);
}

}  // namespace quillora::json_read
