/*
 * Reads typed values straight from JSON text, moving one position, pos_, forward through text_. A
 * typed read skips whitespace, looks at the next byte to choose a form and then consumes the
 * value. If the byte starts another kind of value, invalid_type_here reads enough of it to name it
 * in the error. The position is not moved back after a failure, so a failed read cannot be retried
 * as another type. Wording comes from json_read, and message_with_position turns the byte count
 * kept in an error into a line and column.
 */
#include "core/json_text_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_text_syntax.h"
#include "core/text.h"

namespace quillora {

namespace {

using namespace json_text_syntax;

constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

// Returns -1 for a byte that is no hex digit, which decode_hex_escape uses to tell a bad escape
// from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number that std::from_chars found out of range is too large (rather than
// too small, which reads as zero): the decimal exponent of its leading digit decides.
bool overflows(std::string_view lexeme) {
  long exponent = 0;
  const size_t e = lexeme.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = lexeme.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    // The cap keeps the sum from overflowing on an exponent of very many digits. It is far beyond
    // the range of a double, so the answer for numbers of ordinary length stays the same.
    for (char c : digits) exponent = std::min<long>(exponent * 10 + (c - '0'), 100000);
    if (negative) exponent = -exponent;
  }
  std::string_view mantissa = lexeme.substr(0, e);
  if (!mantissa.empty() && mantissa[0] == '-') mantissa.remove_prefix(1);
  const size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  const size_t first_nonzero = whole.find_first_not_of('0');
  // Adds the count of whole digits to the exponent: "12e400" gives 402 and is too large,
  // "123e-400" gives -397 and is too small.
  if (first_nonzero != std::string_view::npos) return exponent + static_cast<long>(whole.size() - first_nonzero) > 0;
  return exponent > 0;  // "0.000…" with a positive exponent beyond range is far out anyway
}

}  // namespace

std::string JsonTextReader::message_with_position(const JsonTextError& error) const {
  const size_t end = std::min(error.consumed, text_.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", error.message, line, end - line_start);
}

// Does not move the position. At the end of the text the result is empty and compares unequal to
// every character, which lets the callers write peek() == '.' without a separate end test.
std::optional<unsigned char> JsonTextReader::peek() const {
  if (pos_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[pos_]);
}

// Stops at the first other byte and returns it without consuming it, so a caller that accepts the
// byte still has to eat it. An empty result means that only whitespace was left.
std::optional<unsigned char> JsonTextReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return std::nullopt;
}

// The caller has already eaten the first letter, and rest holds the others, such as "ull". A wrong
// byte is consumed before the error is made, so the reported position includes it. What follows
// the word is not looked at.
TextStatus JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return tl::unexpected(error(std::string(kEofValue)));
    const char c = text_[pos_];
    eat();
    if (c != expected) return tl::unexpected(error("expected ident"));
  }
  return {};
}

// Walks the JSON number grammar first and converts afterwards, so the conversion sees only well
// formed text. With value false the grammar is checked and the position moved, but the returned
// Number carries no result.
TextResult<JsonTextReader::Number> JsonTextReader::parse_number(bool value) {
  const size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) eat();
  auto c = peek();
  if (!c) return tl::unexpected(error(std::string(kEofValue)));
  eat();
  if (*c == '0') {
    // JSON allows no digit after a leading zero, so "01" is refused here, while "0", "0.5" and
    // "0e1" go on.
    if (is_digit(peek())) return tl::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (*c >= '1' && *c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return tl::unexpected(error(std::string(kInvalidNumber)));
  }
  bool is_float = false;
  if (peek() == '.') {
    eat();
    // At least one digit must follow the point. "1.x" is an invalid number, whereas "1." at the
    // end of the text is reported as cut off.
    if (!is_digit(peek())) {
      if (peek()) return tl::unexpected(peek_error(std::string(kInvalidNumber)));
      return tl::unexpected(error(std::string(kEofValue)));
    }
    while (is_digit(peek())) eat();
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    auto d = peek();
    if (!d) return tl::unexpected(error(std::string(kEofValue)));
    eat();
    // The byte was taken before the test, so a wrong one, as in "1e+x", counts as consumed in the
    // error.
    if (!is_digit(d)) return tl::unexpected(error(std::string(kInvalidNumber)));
    while (is_digit(peek())) eat();
    is_float = true;
  }
  Number out;
  if (!value) return out;
  const std::string_view lexeme = text_.substr(start, pos_ - start);
  // Whole numbers are tried as 64-bit integers first, because a double cannot hold all of them
  // exactly. One that does not fit, such as 18446744073709551616, falls through and is read as a
  // float.
  if (!is_float) {
    const std::string_view digits = lexeme.substr(negative ? 1 : 0);
    uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc()) {
      if (!negative) {
        out.kind = NumberKind::Unsigned;
        out.u = magnitude;
        return out;
      }
      // A negative whole number within 64 bits; minus zero is a float.
      if (magnitude >= 1 && magnitude <= (uint64_t{1} << 63)) {
        out.kind = NumberKind::Negative;
        // 2 to the power 63 has no positive int64_t, so the lowest value is named directly instead
        // of being reached by negation.
        out.i = magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                   : -static_cast<int64_t>(magnitude);
        return out;
      }
    }
  }
  out.kind = NumberKind::Float;
  auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), out.f);
  // On this result std::from_chars leaves out.f untouched, so the value has to be set here. 1e400
  // is refused, 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(lexeme)) return tl::unexpected(error("number out of range"));
    out.f = negative ? -0.0 : 0.0;
  }
  return out;
}

// Wraps the number in a Json value so that its wording matches what json_read gives for parsed
// values, in the spelling chosen for this reader.
std::string JsonTextReader::describe(const Number& number) const {
  switch (number.kind) {
    case NumberKind::Unsigned: return json_read::describe(Json(number.u), spelling_);
    case NumberKind::Negative: return json_read::describe(Json(number.i), spelling_);
    case NumberKind::Float: break;
  }
  return json_read::describe(Json(number.f), spelling_);
}

TextResult<uint16_t> JsonTextReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return tl::unexpected(error(std::string(kEofString)));
  }
  int n = 0;
  bool valid = true;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_ + i]);
    if (digit < 0) valid = false;
    n = n * 16 + (digit < 0 ? 0 : digit);
  }
  pos_ += 4;
  if (!valid) return tl::unexpected(error("invalid escape"));
  return static_cast<uint16_t>(n);
}

// Expects the opening quote to be eaten already and consumes the closing one. With keep false the
// string is only walked to its end, and the returned text must not be taken for its content.
TextResult<std::string> JsonTextReader::parse_string_body(bool keep) {
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return tl::unexpected(error(std::string(kEofString)));
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and would
    // be taken for a control character below.
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      eat();
      return out;
    }
    if (c < 0x20) {
      eat();
      return tl::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    eat();
    if (c != '\\') {
      if (keep) out += static_cast<char>(c);
      continue;
    }
    if (pos_ >= text_.size()) return tl::unexpected(error(std::string(kEofString)));
    const char escape = text_[pos_];
    eat();
    // Each short escape goes on with the outer loop; only 'u' leaves the switch and reaches the
    // code behind it.
    switch (escape) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return tl::unexpected(error("invalid escape"));
    }
    auto unit = decode_hex_escape();
    if (!unit) return tl::unexpected(unit.error());
    if (!keep) continue;  // a skipped string's escapes need only be well formed
    const uint16_t n = *unit;
    // The second half of a surrogate pair cannot come first, since by itself it stands for no
    // character.
    if (n >= 0xDC00 && n <= 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      continue;
    }
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= text_.size()) return tl::unexpected(error(std::string(kEofString)));
      const char next = text_[pos_];
      eat();
      if (next != expected) return tl::unexpected(error("unexpected end of hex escape"));
    }
    auto low = decode_hex_escape();
    if (!low) return tl::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
    append_utf8(out, ((static_cast<uint32_t>(n) - 0xD800) << 10 | (static_cast<uint32_t>(*low) - 0xDC00)) + 0x10000);
  }
}

// Called when the next byte does not start the wanted type, with nothing of the value consumed
// yet. Scalars are read to their end, so a broken one reports its own syntax error instead of a
// type error: "nul" at the end of the text is cut off, not a null. With "a boolean" wanted, 12
// gives "invalid type: integer `12`, expected a boolean".
JsonTextError JsonTextReader::invalid_type_here(std::string_view expected) {
  auto c = peek();
  if (!c) return peek_error(std::string(kEofValue));
  std::string what;
  switch (*c) {
    case 'n':
      eat();
      if (auto ident = parse_ident("ull"); !ident) return ident.error();
      what = "null";
      break;
    case 't':
      eat();
      if (auto ident = parse_ident("rue"); !ident) return ident.error();
      what = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto ident = parse_ident("alse"); !ident) return ident.error();
      what = "boolean `false`";
      break;
    case '"': {
      eat();
      auto text = parse_string_body();
      if (!text) return text.error();
      what = json_read::describe(Json(std::move(*text)), spelling_);
      break;
    }
    // The bracket is named but not consumed, so the error position lies before it.
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (*c == '-' || is_digit(c)) {
        auto number = parse_number();
        if (!number) return number.error();
        what = describe(*number);
        break;
      }
      return peek_error(std::string(kExpectedValue));
  }
  return error(json_read::misfit_message(json_read::Misfit::type, what, expected));
}

TextResult<bool> JsonTextReader::read_bool() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c == 't' || *c == 'f') {
    eat();
    if (auto ident = parse_ident(*c == 't' ? "rue" : "alse"); !ident) return tl::unexpected(ident.error());
    // c is a copy of the first byte, so it still tells true from false after the position has
    // moved on.
    return *c == 't';
  }
  return tl::unexpected(invalid_type_here("a boolean"));
}

// A whole number outside the range is an invalid value, a float an invalid type. The second group
// includes 2.0, -0 and whole numbers too large for 64 bits, since parse_number returns all of
// these as floats.
TextResult<uint64_t> JsonTextReader::read_unsigned(uint64_t max, std::string_view type_name) {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '-' && !is_digit(c)) return tl::unexpected(invalid_type_here(type_name));
  auto number = parse_number();
  if (!number) return tl::unexpected(number.error());
  switch (number->kind) {
    case NumberKind::Unsigned:
      if (number->u <= max) return number->u;
      [[fallthrough]];
    case NumberKind::Negative:
      return tl::unexpected(error(json_read::misfit_message(json_read::Misfit::value, describe(*number), type_name)));
    case NumberKind::Float: break;
  }
  return tl::unexpected(error(json_read::misfit_message(json_read::Misfit::type, describe(*number), type_name)));
}

// Accepts whole numbers too; those beyond 53 bits are rounded to the nearest double. No finiteness
// test is needed, because parse_number has already refused numbers too large for a double.
TextResult<double> JsonTextReader::read_f64() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '-' && !is_digit(c)) return tl::unexpected(invalid_type_here("f64"));
  auto number = parse_number();
  if (!number) return tl::unexpected(number.error());
  switch (number->kind) {
    case NumberKind::Unsigned: return static_cast<double>(number->u);
    case NumberKind::Negative: return static_cast<double>(number->i);
    case NumberKind::Float: break;
  }
  return number->f;
}

TextResult<float> JsonTextReader::read_f32() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '-' && !is_digit(c)) return tl::unexpected(invalid_type_here("f32"));
  auto number = parse_number();
  if (!number) return tl::unexpected(number.error());
  double value = number->f;
  // Only the member that kind names holds the number, so f is replaced for both integer kinds
  // before the value is narrowed.
  if (number->kind == NumberKind::Unsigned) value = static_cast<double>(number->u);
  if (number->kind == NumberKind::Negative) value = static_cast<double>(number->i);
  // The record's floats stay finite: a number that does not round to a finite float
  // (the export writes the largest one as "3.4028235e38") is refused.
  const auto f = narrow_to_f32(value);
  if (!f) return tl::unexpected(error(json_read::misfit_message(json_read::Misfit::value, describe(*number), "f32")));
  return *f;
}

TextResult<std::string> JsonTextReader::read_string() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c == '"') {
    eat();
    return parse_string_body();
  }
  return tl::unexpected(invalid_type_here("a string"));
}

// A false result has consumed nothing but whitespace, so the caller can go on to read the real
// value. It is also the result at the end of the text, which the next read then reports. Once an
// 'n' is seen the word has to be null, and anything else is an error.
TextResult<bool> JsonTextReader::read_null_if_next() {
  if (skip_whitespace() != 'n') return false;
  eat();
  if (auto ident = parse_ident("ull"); !ident) return tl::unexpected(ident.error());
  return true;
}

TextResult<std::optional<std::string>> JsonTextReader::read_optional_string() {
  auto null = read_null_if_next();
  if (!null) return tl::unexpected(null.error());
  if (*null) return std::optional<std::string>();
  auto text = read_string();
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Expects the opening quote to be eaten. The callback's own message is kept and gets the position
// behind the closing quote; the view it receives lives only for the duration of the call.
TextResult<size_t> JsonTextReader::parse_name(const std::function<Result<size_t>(std::string_view)>& parse) {
  auto name = parse_string_body();
  if (!name) return tl::unexpected(name.error());
  auto index = parse(*name);
  if (!index) return tl::unexpected(error(index.error().message));
  return *index;
}

TextResult<size_t> JsonTextReader::read_name_or_number(const std::function<Result<size_t>(std::string_view)>& by_name,
                                                       uint64_t count, std::string_view expected) {
  using json_read::Misfit;
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c == '"') {
    eat();
    return parse_name(by_name);
  }
  if (*c == '-' || is_digit(c)) {
    auto number = parse_number();
    if (!number) return tl::unexpected(number.error());
    if (number->kind == NumberKind::Unsigned) {
      // Numbers count from 1 in the text and from 0 in the result. With count 3, 1 gives 0 and 3
      // gives 2, while 0 and 4 fail with "expected 1-3". Testing for at least 1 first keeps the
      // subtraction from wrapping around at 0.
      if (number->u >= 1 && number->u <= count) return static_cast<size_t>(number->u - 1);
      return tl::unexpected(
          error(json_read::misfit_message(Misfit::value, describe(*number), fmt::format("1-{}", count))));
    }
    // Negative numbers and floats end up here as an invalid type, so -1 is worded differently from
    // 0.
    return tl::unexpected(error(json_read::misfit_message(Misfit::type, describe(*number), expected)));
  }
  if (*c == '[' || *c == '{') {
    // The bracket is read, and an empty container's closing bracket with it.
    eat();
    const char close = *c == '[' ? ']' : '}';
    if (skip_whitespace() == close) eat();
    return tl::unexpected(error(json_read::misfit_message(Misfit::type, *c == '[' ? "sequence" : "map", expected)));
  }
  return tl::unexpected(invalid_type_here(expected));
}

// Accepts a name as a plain string or as the only key of an object whose value is null. Other
// kinds of value get the plain syntax message here, not an invalid type.
TextResult<size_t> JsonTextReader::read_variant(const std::function<Result<size_t>(std::string_view)>& parse) {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c == '"') {
    eat();
    return parse_name(parse);
  }
  if (*c != '{') return tl::unexpected(peek_error(std::string(kExpectedValue)));
  // The one-member object form: {"<name>": null}.
  eat();
  auto k = skip_whitespace();
  if (!k) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*k != '"') return tl::unexpected(invalid_type_here("variant identifier"));
  eat();
  auto index = parse_name(parse);
  // The index is held back until the rest of the object has been read, so a known name in a
  // malformed object still fails.
  if (!index) return index;
  if (auto colon = read_colon(); !colon) return tl::unexpected(colon.error());
  auto v = skip_whitespace();
  if (!v) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*v != 'n') return tl::unexpected(invalid_type_here("unit"));
  eat();
  if (auto ident = parse_ident("ull"); !ident) return tl::unexpected(ident.error());
  auto end = skip_whitespace();
  if (!end) return tl::unexpected(error(std::string(kEofObject)));
  // A comma is refused as well, which limits the object to one member.
  if (*end != '}') return tl::unexpected(error(std::string(kExpectedValue)));
  eat();
  return *index;
}

}  // namespace quillora
