#include <gtest/gtest.h>

#include "insertion/smart_paste.h"
#include "platform/fake/fake_insertion_services.h"

namespace quillora::insertion {
namespace {

TEST(StripCodeTrailingPeriod, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"foo.", "foo"},       {"foo.  ", "foo "},   {"foo .", "foo"}, {"x = 1.", "x = 1"},
      {"wait...", "wait..."}, {"a.b.", "a.b"},   {".", ""},            {"   ", "   "},  {"done. ", "done "},
      {"no period", "no period"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_code_trailing_period(in), out) << in;
}

TEST(ApplyCursorContext, Table) {
  struct Case {
    std::string before, text, expected;
  };
  const Case cases[] = {
      {"", "hello world", "Hello world"},
      {"Great.", "thanks", " Thanks"},
      {"Hi all, ", "Thanks", "thanks"},
      {"Hi all,", "Thanks", " thanks"},
      {"He said (", "hello", "hello"},
      {"note:", "I think so", " I think so"},
      {"items;", "It works", " it works"},
      // A leading number starts the sentence: the word after it keeps its case.
      {"total.", "2 apples", " 2 apples"},
      {"", "42 is the answer", "42 is the answer"},
      {"Hi,", "3 Apples and 2 pears", " 3 Apples and 2 pears"},
      {"", "\"3 apples\"", "\"3 apples\""},
      {"end.", " already spaced", " Already spaced"},
      {"x", "", ""},
      {"word", "Keep", " Keep"},
      {"Hi,", "Émile", " émile"},
      {"   ", "ßtraße", "SStraße"},
      {"«", "bonjour", "bonjour"},
      // Identifiers, addresses and paths keep their letters as they are.
      {"Hi,", "OpenAI said yes", " OpenAI said yes"},
      {"Done.", "iPhone arrives", " iPhone arrives"},
      {"", "user_id is set", "user_id is set"},
      {"note:", "Https://example.com/a", " Https://example.com/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_cursor_context(c.text, c.before).first, c.expected) << c.before << "|" << c.text;
}

TEST(ApplySmartPaste, CodeSkipsCaretAndOthersUseIt) {
  platform::fake::FakeCaretTextReader caret;
  caret.before = "Great.";
  EXPECT_EQ(apply_smart_paste("let x = 5.", context::AppContextCategory::code, &caret), "let x = 5");
  EXPECT_EQ(caret.reads, 0);
  EXPECT_EQ(apply_smart_paste("thanks", context::AppContextCategory::email, &caret), " Thanks");
  caret.before.reset();  // no text pattern: unchanged
  EXPECT_EQ(apply_smart_paste("thanks.", context::AppContextCategory::unknown, &caret), "thanks.");
}

// Where the caret text cannot be read, the last paste into the same window stands for it
// only while nothing can have moved the caret: no press of the user's since, the same
// window of the same process (a window closed and another opened can get its id again),
// within kLastInsertionKept.
TEST(RememberedBeforeCaret, OnlyWhileNothingMovedTheCaret) {
  using namespace std::chrono_literals;
  const auto at = std::chrono::steady_clock::time_point{} + 1h;
  const LastInsertion last{7, "This is Quillora!", at, 4242};
  struct Case {
    const char* name;
    std::optional<LastInsertion> last;
    std::optional<uint64_t> window;
    std::chrono::seconds later;
    std::optional<int> presses;
    std::optional<std::string> expected;
    std::optional<uint32_t> process = 4242;
  };
  const Case cases[] = {
      {"same window, no press", last, 7, 5s, 0, "This is Quillora!"},
      {"its id given to a window of another process", last, 7, 5s, 0, std::nullopt, 5151},
      {"its process not known now", last, 7, 5s, 0, std::nullopt, std::nullopt},
      {"a press since", last, 7, 5s, 1, std::nullopt},
      {"presses not watched", last, 7, 5s, std::nullopt, std::nullopt},
      {"another window", last, 8, 5s, 0, std::nullopt},
      {"no window known", last, std::nullopt, 5s, 0, std::nullopt},
      {"nothing pasted before", std::nullopt, 7, 5s, 0, std::nullopt},
      {"too long ago", last, 7, kLastInsertionKept + 1s, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::fake::FakeCaretTextReader caret;
    caret.presses = c.presses;
    EXPECT_EQ(remembered_before_caret(c.last, c.window, at + c.later, &caret, c.process), c.expected) << c.name;
  }
}

// Unreadable caret: the remembered paste spaces the next dictation (and sets its case);
// a readable caret wins over it; a code target only gets the space.
TEST(ApplySmartPaste, FallsBackOnTheLastPasteIntoTheWindow) {
  const auto now = std::chrono::steady_clock::now();
  const PasteWindow into{LastInsertion{7, "Hello world. This is Quillora!", now, std::nullopt}, 7, now, std::nullopt};
  platform::fake::FakeCaretTextReader caret;
  caret.presses = 0;
  EXPECT_EQ(apply_smart_paste("hello again.", context::AppContextCategory::unknown, &caret, &into), " Hello again.");
  EXPECT_EQ(apply_smart_paste("make test.", context::AppContextCategory::code, &caret, &into), " make test");
  EXPECT_EQ(caret.reads, 1);
  caret.before = "Dear team,";
  EXPECT_EQ(apply_smart_paste("Hello again.", context::AppContextCategory::unknown, &caret, &into), " hello again.");
  caret.before.reset();
  caret.presses = 1;  // the user clicked or typed since
  EXPECT_EQ(apply_smart_paste("hello again.", context::AppContextCategory::unknown, &caret, &into), "hello again.");
  EXPECT_EQ(apply_smart_paste("make test.", context::AppContextCategory::code, &caret, &into), "make test");
}

}  // namespace
}  // namespace quillora::insertion
