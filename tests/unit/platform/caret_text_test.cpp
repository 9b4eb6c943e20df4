#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "platform/caret_text.h"

namespace quillora::platform {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CaretTextSpan, AsksForTheCharactersBeforeTheCaret) {
  struct Case {
    int caret;
    std::optional<std::pair<int, int>> span;
  };
  const Case cases[] = {
      {-1, std::nullopt},  // the program has no caret
      {INT_MIN, std::nullopt},
      {0, std::pair{0, 0}},
      {kCaretTextMaxChars, std::pair{0, kCaretTextMaxChars}},
      {kCaretTextMaxChars + 1, std::pair{1, kCaretTextMaxChars + 1}},
      {INT_MAX, std::pair{INT_MAX - kCaretTextMaxChars, INT_MAX}},
  };
  for (const auto& c : cases) {
    const auto span = caret_text_span(c.caret);
    ASSERT_EQ(span.has_value(), c.span.has_value()) << c.caret;
    if (span) EXPECT_EQ(std::pair(span->start, span->end), *c.span) << c.caret;
  }
}

// A program may answer with more than the span it was asked for (its whole text, or
// bytes counted as characters): only the last characters are the text before the caret,
// cut between characters.
TEST(TextBeforeCaret, KeepsTheLastCharactersOfAnyAnswer) {
  const std::string document = repeat("The whole document answered at once. ", 300);
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"as asked", "It is done. ", "It is done. "},
      {"exactly the span", repeat("a", 80), repeat("a", 80)},
      {"one more", "b" + repeat("a", 80), repeat("a", 80)},
      {"the whole document", document, document.substr(document.size() - 80)},
      {"four-byte characters", repeat("\U0001F600", 300), repeat("\U0001F600", 80)},
      // 600 bytes: the end read starts inside a character and moves to the next.
      {"three-byte characters", repeat("\u20ac", 200), repeat("\u20ac", 80)},
      {"invalid bytes count one each", repeat("\xff", 100), repeat("\xff", 80)},
  };
  for (const auto& c : cases) {
    const std::string before = text_before_caret(c.answer);
    EXPECT_EQ(before, c.expected) << c.name;
    EXPECT_LE(utf8_code_points(before).size(), static_cast<size_t>(kCaretTextMaxChars)) << c.name;
  }
}

}  // namespace
}  // namespace quillora::platform
