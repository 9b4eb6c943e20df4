/*
 * Pins the exact wording that JSON read errors use and the range rules of the integer reader. The
 * describe function turns a value into a phrase in one of several spellings, misfit_message joins
 * such a phrase with what was expected, and the read functions return either the value or an error
 * carrying that message. The texts are compared whole, so a change of a single character in a
 * message shows up here.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/json_read.h"

namespace quillora::json_read {
namespace {

// Each caller keeps the spelling its messages have always had; these pin where the
// spellings part.
TEST(JsonReadDescribe, EachSpellingNamesFloatsAndStringsItsOwnWay) {
  // A spelling made up for this test: 2.0 loses its ".0", and the quote inside a"b is left
  // unescaped, unlike in the three named spellings.
  constexpr Spelling kPlain{FloatSpelling::plain, false, "value"};
  struct Case {
    Json value;
    std::string value_spelling, text_spelling, argument_spelling, plain_spelling;
  };
  // The expected texts stand in the order value, text, argument, plain. For 1e-5 that gives
  // `1e-05`, `0.00001`, `1e-5` and `1e-05`.
  const Case cases[] = {
      {Json(2.0), "floating point `2.0`", "floating point `2.0`", "floating point `2.0`", "floating point `2`"},
      {Json(1e300), "floating point `1e+300`", "floating point `1e300`", "floating point `1e300`",
       "floating point `1e+300`"},
      {Json(1e-5), "floating point `1e-05`", "floating point `0.00001`", "floating point `1e-5`",
       "floating point `1e-05`"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "floating point `null`", "floating point `null`",
       "floating point `NaN`", "floating point `nan`"},
      {Json("a\"b"), R"(string "a\"b")", R"(string "a\"b")", R"(string "a\"b")", R"(string "a"b")"},
      {Json(Json::value_t::discarded), "value", "value", "unknown value", "value"},
      {Json(-5), "integer `-5`", "integer `-5`", "integer `-5`", "integer `-5`"},
      {Json(false), "boolean `false`", "boolean `false`", "boolean `false`", "boolean `false`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_spelling);
    EXPECT_EQ(describe(c.value, kValueSpelling), c.value_spelling);
    EXPECT_EQ(describe(c.value, kTextSpelling), c.text_spelling);
    EXPECT_EQ(describe(c.value, kArgumentSpelling), c.argument_spelling);
    EXPECT_EQ(describe(c.value, kPlain), c.plain_spelling);
  }
}

TEST(JsonReadMessages, OneWordingForEveryMisfit) {
  EXPECT_EQ(misfit_message(Misfit::type, "map", "a string"), "invalid type: map, expected a string");
  EXPECT_EQ(misfit_message(Misfit::value, "integer `300`", "u8"), "invalid value: integer `300`, expected u8");
  // A float is the wrong kind of value for a boolean, so this is a type misfit.
  EXPECT_EQ(read_bool(Json(1.5), kArgumentSpelling).error().message,
            "invalid type: floating point `1.5`, expected a boolean");
  // 1e39 is of the right kind but above the largest f32, about 3.4e38, so it is a value misfit
  // instead.
  EXPECT_EQ(read_f32(Json(1e39)).error().message, "invalid value: floating point `1e+39`, expected f32");
}

TEST(JsonReadNumbers, SignedReadsKeepToTheirRange) {
  struct Case {
    Json value;
    std::string error;  // empty: read
  };
  // Both ends of the range are read, and one step past either end is refused. The largest uint64_t
  // would turn into -1 if it were cast to a signed integer first, and -1 lies inside the range, so
  // it has to be checked while still unsigned. 1.0 is refused by type although it is a whole
  // number.
  const Case cases[] = {
      {Json(127), ""},
      {Json(-128), ""},
      {Json(128), "invalid value: integer `128`, expected i8"},
      {Json(-129), "invalid value: integer `-129`, expected i8"},
      {Json(std::numeric_limits<uint64_t>::max()), "invalid value: integer `18446744073709551615`, expected i8"},
      {Json(1.0), "invalid type: floating point `1.0`, expected i8"},
      {Json("1"), "invalid type: string \"1\", expected i8"},
  };
  for (const auto& c : cases) {
    auto read = read_signed(c.value, -128, 127, "i8");
    // A successful read counts as empty text, so one comparison covers both outcomes.
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.value.dump();
    if (read) {
      EXPECT_EQ(*read, c.value.get<int64_t>());
    }
  }
  // A parsed non-negative number is held unsigned; the lower bound holds for it too.
  for (const char* text : {"0", "4"}) {
    auto read = read_signed(Json::parse(text), 5, 10, "n");
    EXPECT_EQ(read ? std::string() : read.error().message,
              std::string("invalid value: integer `") + text + "`, expected n");
  }
  // The lower bound itself is accepted. A failed read would become 0 here and so could not pass
  // for 5.
  EXPECT_EQ(read_signed(Json::parse("5"), 5, 10, "n").value_or(0), 5);
}

}  // namespace
}  // namespace quillora::json_read
