/*
 * Checks the parser for vocabulary text of "<token> <id>" lines, its error messages and the test
 * for punctuation. Parsing either gives a table indexed by token id or one message that names the
 * file and, for a fault tied to a line, the line number.
 */
#include "speech/vocabulary.h"

#include <gtest/gtest.h>

namespace quillora::speech {
namespace {

TEST(Vocabulary, ReadsTokensMarkersAndTheBlank) {
  // The line for id 5 ends in a carriage return and a newline, and the carriage return must not
  // spoil the id. That token is the marker alone, which gets a kind of its own.
  const auto vocab = Vocabulary::parse("<unk> 0\n\xE2\x96\x81the 1\ning 2\n, 3\n\xE2\x96\x81\xC2\xBF 4\n\xE2\x96\x81 5\r\n<blk> 6\n",
                                       "vocab.txt");
  ASSERT_TRUE(vocab) << vocab.error().message;
  EXPECT_EQ(vocab->size(), 7u);
  EXPECT_EQ(vocab->blank_id(), 6);
  EXPECT_EQ(vocab->token(0).kind, Vocabulary::Kind::special);
  EXPECT_EQ(vocab->token(1).text, "the");
  EXPECT_TRUE(vocab->token(1).starts_word);
  EXPECT_FALSE(vocab->token(2).starts_word);
  EXPECT_EQ(vocab->token(3).kind, Vocabulary::Kind::punctuation);
  EXPECT_EQ(vocab->token(4).kind, Vocabulary::Kind::punctuation);  // "¿" after the marker
  EXPECT_TRUE(vocab->token(4).starts_word);
  EXPECT_EQ(vocab->token(5).kind, Vocabulary::Kind::marker);
}

TEST(Vocabulary, RefusesMalformedFilesNamingLineAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are compared whole, so their wording and the order of the checks matter. Id 2 in a
  // two-line file is reported as a gap at 1, while id 3 in a one-line file is out of range. The
  // largest value is 2^64 - 1, where adding one in 64 bits would wrap to 0.
  const std::vector<Case> cases = {
      {"", "vocab.txt: holds no tokens"},
      {"a 0\nnospace\n<blk> 1\n", "vocab.txt line 2: expected \"<token> <id>\""},
      {"a 0\nb x1\n<blk> 2\n", "vocab.txt line 2: \"x1\" is not a token id"},
      {"a 0\nb 0\n<blk> 1\n", "vocab.txt line 2: token id 0 appears twice"},
      {"a 0\n<blk> 2\n", "vocab.txt: token id 1 is missing"},
      {"a 0\nb 1\n", "vocab.txt: has no blank token \"<blk>\""},
      {"<blk> 0\na 1\n", "vocab.txt: the blank token \"<blk>\" has id 0, but it must be the last id, 1"},
      {"a 0\n<blk> 1\nb 2\n", "vocab.txt: the blank token \"<blk>\" has id 1, but it must be the last id, 2"},
      // An id no number of lines could reach is refused before it sizes the table.
      {"a 9999999\n<blk> 1\n", "vocab.txt line 1: token id 9999999 is out of range"},
      {"<blk> 3", "vocab.txt line 1: token id 3 is out of range"},
      {"a 18446744073709551615\n", "vocab.txt line 1: token id 18446744073709551615 is out of range"},
  };
  for (const auto& c : cases) {
    const auto vocab = Vocabulary::parse(c.text, "vocab.txt");
    ASSERT_FALSE(vocab) << c.text;
    EXPECT_EQ(vocab.error().message, c.message);
  }
}

TEST(Vocabulary, PunctuationTextIsUnicodeAware) {
  EXPECT_TRUE(is_punctuation_text("?"));
  EXPECT_TRUE(is_punctuation_text("..."));
  EXPECT_TRUE(is_punctuation_text("\xC2\xAB"));  // «
  // Empty text needs its own answer, since a check that no character breaks the rule would accept
  // it.
  EXPECT_FALSE(is_punctuation_text(""));
  EXPECT_FALSE(is_punctuation_text("a."));
  EXPECT_FALSE(is_punctuation_text("3"));
  // These are the first two bytes of a three-byte character.
  EXPECT_FALSE(is_punctuation_text("\xE2\x96"));  // broken UTF-8
}

}  // namespace
}  // namespace quillora::speech
