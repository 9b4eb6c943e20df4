#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf8.h"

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

TEST(QuoteOutsideText, CutsBetweenCharactersAndReplacesBadBytes) {
  const std::string e_acute = "\xC3\xA9", replacement = "\xEF\xBF\xBD", ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    size_t cap;
    std::string quoted;
  };
  const Case cases[] = {
      {"short", 8, "short"},
      {"exactly8", 8, "exactly8"},
      {"ninebytes", 8, "ninebyte" + ellipsis},
      {"abcdefg" + e_acute, 8, "abcdefg" + ellipsis},  // never half a character
      {"a\xFF" "b", 8, "a" + replacement + "b"},
      {"abcdef\xFF", 8, "abcdef" + ellipsis},  // the replacement would not fit
      {"ab\xC3", 8, "ab" + replacement},     // a sequence cut short by the text's end
      {std::string(5000, 'x'), 2048, std::string(2048, 'x') + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(quote_outside_text(c.text, c.cap), c.quoted);
  }
  EXPECT_EQ(quote_outside_text(std::string(5000, 'x')).size(), kMaxQuotedBytes + 3);
}

// The parser's message quotes the token it stopped in: an unclosed string of a whole
// reply, or bytes that are not UTF-8, are quoted cut and well-formed.
TEST(ParseJson, TheMessageQuotesAtMost2KiBOfTheText) {
  for (const std::string& text : {"[\"" + std::string(100'000, 'a'), "[\"" + std::string(100'000, '\x01'),
                                   std::string("[\"\xff\xfe") + std::string(10'000, '\xc3') + "\"]"}) {
    auto bad = parse_json(text);
    ASSERT_FALSE(bad);
    EXPECT_LE(bad.error().message.size(), kMaxQuotedBytes + 3);
    EXPECT_TRUE(is_valid_utf8(bad.error().message));
    EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
  }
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

// `levels` arrays or objects one inside the next, with `inner` at the centre.
std::string nested(size_t levels, bool objects, std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(ParseJson, RefusesNestingDeeperThanTheBoundForBothForms) {
  struct Case {
    size_t levels;
    bool objects;
    bool accepted;
  };
  const Case cases[] = {
      {256, false, true}, {256, true, true}, {257, false, false}, {257, true, false}, {200'000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levels << (c.objects ? " objects" : " arrays"));
    const std::string text = nested(c.levels, c.objects);
    auto plain = parse_json(text);
    auto ordered = parse_ordered_json(text);
    EXPECT_EQ(plain.has_value(), c.accepted);
    EXPECT_EQ(ordered.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(json_depth(*plain), static_cast<int>(c.levels));
    } else {
      EXPECT_NE(plain.error().message.find("deeper than 256"), std::string::npos) << plain.error().message;
      EXPECT_NE(ordered.error().message.find("deeper than 256"), std::string::npos);
    }
  }
  // Depth, not size: many siblings at a shallow depth read.
  std::string wide = "[";
  for (int i = 0; i < 10'000; ++i) wide += "[],";
  wide += "{}]";
  EXPECT_TRUE(parse_json(wide));
  // Brackets inside strings are text.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\"]"));
}

TEST(ParseJson, DepthCountsEveryLevelWithoutRecursing) {
  EXPECT_EQ(json_depth(Json(5)), 0);
  EXPECT_EQ(json_depth(Json::array()), 1);
  EXPECT_EQ(json_depth(Json{{"a", {1, {2, Json::object()}}}, {"b", 1}}), 4);
  // A value built in memory may be deeper than any text we read.
  Json deep = Json::array();
  for (int i = 0; i < 100'000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(json_depth(deep), 100'001);
}

}  // namespace
}  // namespace quillora
