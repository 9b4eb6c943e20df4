/*
 * Pins how command arguments are turned from JSON into C++ values and how a mismatch is worded.
 * Two sample types, an enumeration and a record, get their own JsonReader specialisations, and
 * read_json then reaches them directly or nested in containers. The exact error texts are part of
 * what is tested, because they are what a caller sees when its arguments do not fit.
 */
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/json_reader.h"

namespace quillora::commands {
namespace {

enum class Position { None, Top, Bottom };

// Two required members and one that may be missing, enough to exercise both kinds of field.
struct Snippet {
  std::string id;
  std::string trigger;
  std::optional<std::string> note;
};

}  // namespace

// A specialisation must stand in the namespace of its template, so the unnamed namespace is closed
// before this point and opened again after the specialisations.
template <>
struct JsonReader<Position> {
  static ReadResult<Position> read(const Json& v) {
    return read_enum<Position>(v, {{"none", Position::None}, {"top", Position::Top}, {"bottom", Position::Bottom}});
  }
};

template <>
struct JsonReader<Snippet> {
  static ReadResult<Snippet> read(const Json& v) {
    // Fails for a value that is not an object; the text given here is what the message says was
    // expected.
    auto record = RecordReader::open(v, "struct Snippet");
    if (!record) return read_error(record.error());
    Snippet s;
    // Fields are read in this order and the first error ends the reading, so a record lacking both
    // required members reports `id`.
    if (auto e = record->required("id", s.id)) return read_error(*e);
    if (auto e = record->required("trigger", s.trigger)) return read_error(*e);
    if (auto e = record->optional("note", s.note)) return read_error(*e);
    return s;
  }
};

namespace {

// A successful read gives a marker text, so an unexpected success fails the comparison visibly and
// error() is not called on a good result.
template <typename T>
std::string error_of(const Json& v) {
  auto r = read_json<T>(v);
  return r ? std::string("<read>") : r.error();
}

std::string describe_value(const Json& v) { return json_read::describe(v, kArgumentSpelling); }

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants) {
  return json_read::unknown_variant(found, variants).message;
}

TEST(JsonReader, ValueDescriptions) {
  EXPECT_EQ(describe_value(Json()), "null");
  EXPECT_EQ(describe_value(Json(true)), "boolean `true`");
  EXPECT_EQ(describe_value(Json(5)), "integer `5`");
  EXPECT_EQ(describe_value(Json(-5)), "integer `-5`");
  EXPECT_EQ(describe_value(Json(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_value(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_value(Json(1e-7)), "floating point `1e-7`");
  EXPECT_EQ(describe_value(Json("x")), "string \"x\"");
  EXPECT_EQ(describe_value(Json("tab\there\\ \x01")), "string \"tab\\there\\\\ \\u{1}\"");
  EXPECT_EQ(describe_value(Json("é")), "string \"é\"");
  EXPECT_EQ(describe_value(Json::array()), "sequence");
  EXPECT_EQ(describe_value(Json::object()), "map");
}

// A number of the right kind but out of range is an invalid value; a different kind is an invalid
// type. So 65536, one above the largest uint16_t, and the string "1" get different wording.
TEST(JsonReader, NumbersKeepToTheirTypes) {
  // The magnitude is 2^53 + 1, which a double cannot hold exactly. Reading it through a double
  // would change the last digit.
  EXPECT_EQ(*read_json<int64_t>(Json(-9007199254740993LL)), -9007199254740993LL);
  EXPECT_EQ(*read_json<uint64_t>(Json(18446744073709551615ULL)), 18446744073709551615ULL);
  EXPECT_EQ(error_of<int64_t>(Json(18446744073709551615ULL)),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(error_of<uint16_t>(Json(65536)), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(error_of<uint32_t>(Json("1")), "invalid type: string \"1\", expected u32");
  EXPECT_EQ(error_of<int64_t>(Json()), "invalid type: null, expected i64");
  EXPECT_EQ(*read_json<float>(Json(0.1)), 0.1f);
  // Floating-point targets accept integers too.
  EXPECT_EQ(*read_json<double>(Json(-3)), -3.0);
  // The largest float is about 3.4e38, so this value is refused instead of becoming infinity.
  EXPECT_EQ(error_of<float>(Json(-1e39)), "invalid value: floating point `-1e39`, expected f32");
  // The largest float's shortest text lies just above it and still rounds to it.
  EXPECT_EQ(*read_json<float>(Json(3.4028235e38)), std::numeric_limits<float>::max());
  EXPECT_EQ(error_of<double>(Json(std::numeric_limits<double>::quiet_NaN())),
            "invalid value: floating point `NaN`, expected f64");
  EXPECT_EQ(error_of<double>(Json(true)), "invalid type: boolean `true`, expected f64");
}

TEST(JsonReader, CompoundTypes) {
  using Page = std::pair<std::vector<int64_t>, bool>;
  EXPECT_EQ(*read_json<Page>(Json::parse("[[1,2],true]")), (Page{{1, 2}, true}));
  // The outer array has one element, itself an array, so the length reported is 1. A pair needs
  // exactly two, and too few and too many are worded differently.
  EXPECT_EQ(error_of<Page>(Json::parse("[[1]]")), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(error_of<Page>(Json::parse("[[1],true,3]")), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of<Page>(Json::object()), "invalid type: map, expected a tuple of size 2");
  using Bindings = std::map<std::string, std::string>;
  EXPECT_EQ(read_json<Bindings>(Json{{"a", "x"}})->at("a"), "x");
  EXPECT_EQ(error_of<Bindings>(Json::array()), "invalid type: sequence, expected a map");
  // Null means no value. Anything else is read as the inner type, and an error then names that
  // type without mentioning that it was optional.
  EXPECT_EQ(*read_json<std::optional<int64_t>>(Json()), std::nullopt);
  EXPECT_EQ(error_of<std::optional<int64_t>>(Json("1")), "invalid type: string \"1\", expected i64");
}

TEST(JsonReader, RecordsAndEnumerations) {
  // The extra member is ignored, and the absent note becomes an empty optional rather than an
  // error.
  auto s = read_json<Snippet>(Json{{"id", "1"}, {"trigger", "sig"}, {"unknown", 1}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->trigger, "sig");
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(error_of<Snippet>(Json{{"id", "1"}}), "missing field `trigger`");
  EXPECT_EQ(error_of<Snippet>(Json{{"id", 1}, {"trigger", "t"}}), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of<Snippet>(Json("x")), "invalid type: string \"x\", expected struct Snippet");
  // The second element lacks its trigger. Its error is passed up as it is, with no hint of the
  // position in the list.
  EXPECT_EQ(error_of<std::vector<Snippet>>(Json::array({Json{{"id", "1"}, {"trigger", "t"}}, Json{{"id", "2"}}})),
            "missing field `trigger`");

  EXPECT_EQ(*read_json<Position>(Json("top")), Position::Top);
  // Variant names are matched with their case. The list of choices reads differently for one, two,
  // or more names, as the last two checks show.
  EXPECT_EQ(error_of<Position>(Json("Top")), "unknown variant `Top`, expected one of `none`, `top`, `bottom`");
  EXPECT_EQ(error_of<Position>(Json(1)), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
}

}  // namespace
}  // namespace quillora::commands
