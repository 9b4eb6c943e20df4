#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "core/json.h"

namespace quillora {
namespace {

struct FloatCase {
  float value;
  const char* shortest;
};

TEST(JsonF32, WritesShortestRoundTripText) {
  const FloatCase cases[] = {
      {0.1f, "0.1"},   {1.0f, "1.0"},        {-2.5f, "-2.5"},     {0.3f, "0.3"},
      {1e10f, "1e+10"}, {16000.0f, "16000.0"}, {0.85f, "0.85"},    {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(format_f32(c.value), c.shortest);
    EXPECT_EQ(json_f32(c.value).dump(), Json::parse(c.shortest).dump());
    // The written text reads back as the very same float.
    EXPECT_EQ(static_cast<float>(Json::parse(json_f32(c.value).dump()).get<double>()), c.value);
  }
}

TEST(JsonF32, NonFiniteValuesAreNull) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    EXPECT_TRUE(json_f32(v).is_null());
    EXPECT_TRUE(ordered_json_f32(v).is_null());
    EXPECT_EQ(format_f32(v), "null");
  }
}

TEST(JsonF32, NarrowsOnlyWhatRoundsToAFiniteFloat) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const struct {
    double value;
    std::optional<float> narrowed;
  } cases[] = {
      {0.1, 0.1f},
      {3.4028235e38, kMax},  // the largest float's own shortest text, just above it
      {-3.4028235e38, -kMax},
      {0x1.fffffefffffffp127, kMax},  // just below the halfway point
      {0x1.ffffffp127, std::nullopt},  // halfway rounds to even: 2^128
      {-0x1.ffffffp127, std::nullopt},
      {1e39, std::nullopt},
      {1e-46, 0.0f},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(narrow_to_f32(c.value), c.narrowed);
  }
}

TEST(JsonF32, WidenedFormKeepsEveryDigitOfTheDouble) {
  EXPECT_EQ(json_f32_widened(0.1f).dump(), "0.10000000149011612");
  EXPECT_EQ(json_f32(0.1f).dump(), "0.1");
}

TEST(ParseJson, ReportsTheParserMessage) {
  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
  EXPECT_EQ(parse_json("{\"a\":1}")->at("a"), 1);
}

TEST(ParseJson, NumbersBeyondDoubleRangeAreAnErrorNotAnException) {
  for (const char* text : {"1e400", "-1e400", "[1, 1e400]", "{\"a\":{\"b\":-2e308}}"}) {
    SCOPED_TRACE(text);
    Result<Json> parsed = Json();
    EXPECT_NO_THROW(parsed = parse_json(text));
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("number overflow"), std::string::npos) << parsed.error().message;
  }
  // The largest finite doubles still read.
  EXPECT_TRUE(parse_json("[1.7976931348623157e308, -1e-400]"));
}

}  // namespace
}  // namespace quillora
