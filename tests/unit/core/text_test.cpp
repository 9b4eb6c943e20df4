#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace quillora {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Trim, EachVariantRemovesItsOwnBlanksOnly) {
  struct Case {
    std::string in;
    std::string unicode, ascii, controls;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\r\f\v", "", "", ""},
      {" a b ", "a b", "a b", "a b"},
      // No-break space and ideographic space are White_Space, never ASCII blanks.
      {"\xC2\xA0" "caf\xC3\xA9\xE3\x80\x80", "caf\xC3\xA9", "\xC2\xA0" "caf\xC3\xA9\xE3\x80\x80",
       "\xC2\xA0" "caf\xC3\xA9\xE3\x80\x80"},
      // Control characters other than the six blanks: only the control trim takes them.
      {"\0\x1F" "x\x01"s, "\0\x1F" "x\x01"s, "\0\x1F" "x\x01"s, "x"},
      // An ill-formed end stops the Unicode trim; its bytes are kept.
      {" \xE2\x80 ", "\xE2\x80", "\xE2\x80", "\xE2\x80"},
      {"\xFF\t", "\xFF", "\xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.unicode);
    EXPECT_EQ(trim_ascii_whitespace(c.in), c.ascii);
    EXPECT_EQ(trim_ascii_controls_and_space(c.in), c.controls);
  }
}

TEST(Trim, CharsTrimsTheGivenSetAtBothEndsOrTheEnd) {
  struct Case {
    std::string in, chars, both, end;
  };
  const Case cases[] = {
      {"", " ", "", ""},
      {"   ", " ", "", ""},
      {" \ta b\t\r", " \t", "a b\t\r", " \ta b\t\r"},
      {" \ta b\t\r", " \t\r", "a b", " \ta b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_chars(c.in, c.chars), c.both);
    EXPECT_EQ(trim_end_chars(c.in, c.chars), c.end);
  }
}

TEST(AsciiLower, LowersAsciiLettersOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz@[`{09", "azaz@[`{09"},
      {"\xC3\x80" "BC\xC3\x89", "\xC3\x80" "bc\xC3\x89"},  // "ÀBCÉ": the accented letters stay
      {"I\xFF", "i\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

TEST(AsciiLower, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string text, other;
    bool equal, starts_with;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"Location", "lOCATION", true, true},
      {"HTTPS://host", "https://", false, true},
      {"http", "https://", false, false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, false},  // "Été" and "été": not ASCII
      {"a[", "A{", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.other);
    EXPECT_EQ(ascii_iequal(c.text, c.other), c.equal);
    EXPECT_EQ(ascii_iequal(c.other, c.text), c.equal);
    EXPECT_EQ(ascii_istarts_with(c.text, c.other), c.starts_with);
  }
}

TEST(LossyUtf8, EachIllFormedSequenceBecomesOneReplacement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xA4", "caf\xC3\xA9 \xF0\x9F\x8E\xA4"},
      {"a\0b"s, "a\0b"s},
      {"a\xFF" "b", "a" + kFffd + "b"},
      // A sequence cut short, inside the text or at its end: one replacement for its start.
      {"\xE2\x82" "a", kFffd + "a"},
      {"a\xF0\x9F\x8E", "a" + kFffd},
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8 either.
      {"\xC0\x80", kFffd + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(AppendUtf8, WritesEachScalarValueAndNothingElse) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {0, "\0"s},          {0x7F, "\x7F"},
      {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Surrogates and values past U+10FFFF have no UTF-8 form.
      {0xD800, ""}, {0xDFFF, ""}, {0x110000, ""}, {0xFFFFFFFF, ""},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace quillora
