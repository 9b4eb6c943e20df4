#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_pieces.h"

namespace quillora {
namespace {

// The whole text, read `size` bytes at a time.
std::string read_all(JsonPieces& pieces, size_t size) {
  std::string out, buffer(size, '\0');
  while (size_t n = pieces.read(buffer.data(), size)) out.append(buffer, 0, n);
  return out;
}

OrderedJson sample_values() {
  // Longer than the piece a string is escaped in, with escapes on both sides of its seams.
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "line \"" + std::to_string(i) + "\"\n\t\u00e9\u20ac\U0001F600\\";
  return OrderedJson::array({
      nullptr, true, false, 0, -17, 18446744073709551615ull, 2.5, 1e300, "", "plain",
      "quotes \" and \\ and \b\f\n\r\t and \x01\x1f\x7f", "caf\u00e9 \u20ac \U0001F600", OrderedJson::object(),
      OrderedJson::array(), OrderedJson{{"b", 1}, {"a", OrderedJson::array({OrderedJson::object(), "x"})}},
      OrderedJson{{"key \"quoted\"\n", OrderedJson{{"", nullptr}}}}, long_text});
}

// Every value reads back as the library writes it, compact or laid out, whatever the size
// of the pieces it is read in.
TEST(JsonPieces, WritesWhatTheLibraryWrites) {
  const OrderedJson all = sample_values();
  std::vector<OrderedJson> values(all.begin(), all.end());
  values.push_back(all);
  for (const auto& value : values) {
    for (size_t size : {1, 3, 7, 4096, 1 << 20}) {
      JsonPieces compact(value);
      EXPECT_EQ(read_all(compact, size), value.dump()) << value.dump().substr(0, 80) << " in pieces of " << size;
      JsonPieces laid_out(value, 2);
      EXPECT_EQ(read_all(laid_out, size), value.dump(2)) << value.dump().substr(0, 80) << " in pieces of " << size;
    }
    // One level deeper, as an element of an outer laid-out array.
    std::string deeper = value.dump(2), expected;
    for (char c : deeper) {
      expected += c;
      if (c == '\n') expected += "  ";
    }
    std::string appended = "[";
    JsonPieces(value, 2, 1).append_to(appended);
    EXPECT_EQ(appended, "[" + expected);
  }
}

// Bytes that are not UTF-8 become U+FFFD, one for each ill-formed part; the text still
// parses and every good character around them stays.
TEST(JsonPieces, WritesBytesThatAreNotUtf8AsReplacements) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                      // an overlong slash
      {"\xED\xA0\x80x", r + r + r + "x"},       // a lone surrogate
      {"\xE2\x82", r},                          // cut at the end
      {"\xE2\x82" "b", r + "b"},                // cut before a letter
      {"\xF4\x90\x80\x80", r + r + r + r},      // past U+10FFFF
      {"\x80\xBF", r + r},                      // continuation bytes alone
      {"ok \xE2\x82\xAC \xF0\x9F\x98\x80", "ok \u20ac \U0001F600"},
  };
  for (const auto& c : cases) {
    const OrderedJson value{{c.in, c.in}};
    JsonPieces pieces(value);
    const std::string text = read_all(pieces, 2);
    auto parsed = OrderedJson::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed, (OrderedJson{{c.out, c.out}})) << text;
  }
}

TEST(JsonPieces, CountsLongAnswersOnlyUpToTheirStop) {
  const OrderedJson small{{"id", 1}, {"text", "short"}};
  EXPECT_LT(json_bytes_at_least(small, 1 << 20), size_t{1} << 20);
  EXPECT_GE(json_bytes_at_least(small, 1 << 20), small.dump().size() / 2);
  OrderedJson many = OrderedJson::array();
  for (int i = 0; i < 100000; ++i) many.push_back(OrderedJson{{"text", std::string(20, 'x')}});
  EXPECT_GE(json_bytes_at_least(many, 1 << 20), size_t{1} << 20);
  EXPECT_GE(json_bytes_at_least(OrderedJson(std::string(2 << 20, 'x')), 1 << 20), size_t{1} << 20);
}

}  // namespace
}  // namespace quillora
