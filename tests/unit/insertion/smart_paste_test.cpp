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

}  // namespace
}  // namespace quillora::insertion
