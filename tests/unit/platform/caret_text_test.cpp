#include <climits>
#include <deque>
#include <vector>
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

// The presses that may have moved a caret since a paste: those between the paste and the
// dictation's start, less the one that started the dictation (within kStartingPressWindow
// before the start).
TEST(PressesBetween, CountsWhatCameBetweenThePasteAndTheDictationsStart) {
  using namespace std::chrono_literals;
  const PressTime t0{};
  const PressTime paste = t0 + 10s;
  const PressTime start = t0 + 20s;
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> presses;  // after t0
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"none at all", {}, 0},
      {"only the dictation's key", {19'900ms}, 0},
      {"before the paste only", {5s, 9'999ms, 10s}, 0},
      {"a click, then the dictation's key", {15s, 19'900ms}, 1},
      {"a click long before the start is no starting press", {15s}, 1},
      {"keys after the start do not count", {25s, 26s}, 0},
      {"a click just before the key that started", {19'500ms, 19'900ms}, 1},
  };
  for (const auto& c : cases) {
    std::deque<PressTime> presses;
    for (auto at : c.presses) presses.push_back(t0 + at);
    EXPECT_EQ(presses_between(presses, paste, start), c.expected) << c.name;
  }
  // A start before the paste (no dictation since) says nothing.
  EXPECT_EQ(presses_between({}, start, paste), std::nullopt);
  // A full record that does not reach back to the paste may have lost presses.
  std::deque<PressTime> full(kPressesKept, t0 + 19'900ms);
  EXPECT_EQ(presses_between(full, paste, start), std::nullopt);
  full.front() = t0 + 1s;
  EXPECT_EQ(presses_between(full, paste, start), kPressesKept - 2);
}

}  // namespace
}  // namespace quillora::platform
