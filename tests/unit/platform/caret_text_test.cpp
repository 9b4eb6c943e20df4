#include <climits>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "platform/caret_text.h"
#include "platform/press_record.h"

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
    if (span) {
      EXPECT_EQ(std::pair(span->start, span->end), *c.span) << c.caret;
    }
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
// dictation's start, less the shortcut that started the dictation (the last press, a key
// with a modifier, within kStartingPressWindow before the start).
TEST(PressesBetween, CountsWhatCameBetweenThePasteAndTheDictationsStart) {
  using namespace std::chrono_literals;
  const PressTime t0{};
  const PressTime paste = t0 + 10s;
  const PressTime start = t0 + 20s;
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, bool>> presses;  // after t0, with a modifier
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"none at all", {}, 0},
      {"only the shortcut", {{19'900ms, true}}, 0},
      {"before the paste only", {{5s, false}, {9'999ms, false}, {10s, false}}, 0},
      {"a click, then the shortcut", {{15s, false}, {19'900ms, true}}, 1},
      {"a click or a key alone just before the start is no shortcut", {{19'900ms, false}}, 1},
      {"a chord long before the start is no shortcut", {{15s, true}}, 1},
      {"presses after the start do not count", {{25s, false}, {26s, false}}, 0},
      {"a chord, then the shortcut", {{19'500ms, true}, {19'900ms, true}}, 1},
  };
  for (const auto& c : cases) {
    std::deque<Press> presses;
    for (auto [at, with_modifier] : c.presses) presses.push_back({t0 + at, with_modifier});
    EXPECT_EQ(presses_between(presses, paste, start), c.expected) << c.name;
  }
  // A start before the paste (no dictation since) says nothing.
  EXPECT_EQ(presses_between({}, start, paste), std::nullopt);
  // A full record that does not reach back to the paste may have lost presses.
  std::deque<Press> full(kPressesKept, Press{t0 + 15s, false});
  EXPECT_EQ(presses_between(full, paste, start), std::nullopt);
  full.front().at = t0 + 1s;
  EXPECT_EQ(presses_between(full, paste, start), static_cast<int>(kPressesKept) - 1);
}

// The raw events, followed into presses: modifiers count only as held (ours too, as a
// paste chord's Control is released by us), our own keys and clicks are left out, and
// the record keeps the last kPressesKept.
TEST(PressRecord, FollowsModifiersAndLeavesOurOwnInputOut) {
  using E = PressRecord::Event;
  struct Step {
    E event;
    uint32_t code;
    bool modifier;
    bool own;
  };
  constexpr uint32_t kControl = 37, kSpace = 65, kV = 55;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> expected;  // the presses recorded: with a modifier held
  };
  const Case cases[] = {
      {"a key alone, a click", {{E::key_down, kSpace, false, false}, {E::key_up, kSpace, false, false},
                                {E::button_down, 1, false, false}}, {false, false}},
      {"a modifier alone is no press", {{E::key_down, kControl, true, false}, {E::key_up, kControl, true, false}},
       {}},
      {"a shortcut", {{E::key_down, kControl, true, false}, {E::key_down, kSpace, false, false}}, {true}},
      {"a click with Control held is a click", {{E::key_down, kControl, true, false}, {E::button_down, 1, false, false}},
       {false}},
      {"our paste chord is left out and releases its Control",
       {{E::key_down, kControl, true, true}, {E::key_down, kV, false, true}, {E::key_up, kV, false, true},
        {E::key_up, kControl, true, true}, {E::key_down, kSpace, false, false}},
       {false}},
      {"a modifier's code beyond a byte is held by its low byte",
       {{E::key_down, 256 + kControl, true, false}, {E::key_up, kControl, true, false},
        {E::key_down, kSpace, false, false}},
       {false}},
  };
  const PressTime t0{};
  for (const auto& c : cases) {
    PressRecord record;
    for (const Step& step : c.steps) record.on_event(step.event, step.code, step.modifier, step.own, t0);
    std::vector<bool> got;
    for (const Press& press : record.presses()) got.push_back(press.with_modifier);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  PressRecord record;
  for (size_t i = 0; i < kPressesKept + 3; ++i)
    record.on_event(E::button_down, 1, false, false, t0 + std::chrono::seconds(i));
  ASSERT_EQ(record.presses().size(), kPressesKept);
  EXPECT_EQ(record.presses().front().at, t0 + std::chrono::seconds(3));
}

}  // namespace
}  // namespace quillora::platform
