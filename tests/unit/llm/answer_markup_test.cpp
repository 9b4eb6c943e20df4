/*
 * Checks how markup is taken out of a model's answer before it is pasted as prose, and which
 * prompts count as asking for markup. The stripping table gives the answer together with the
 * dictation it came from, because markup already present in the dictation has to survive. Rows
 * that must come out unchanged matter as much as the stripped ones: they catch rules that grow too
 * greedy.
 */
#include "llm/answer_markup.h"

#include <gtest/gtest.h>

namespace quillora::llm {
namespace {

TEST(ProseMarkup, TheMarkupGoesAndTheWordsStay) {
  const std::string said = "hello world this is quillora";
  struct Case {
    const char* name;
    std::string answer;
    // Decides what is kept: a dictation holding "**" leaves "**Hello** world" whole, whereas one
    // without it would lose the stars.
    std::string dictation;
    // When false, list markers stay but fences still go, so "```\n- Buy milk\n```" becomes "- Buy
    // milk".
    bool lists_and_headings;
    std::string pasted;
  };
  // Position matters as well as the character. "2. Pay rent" loses its number but "2024 was good."
  // does not, and the underscores in "file_name and a_b" sit inside words, so they are not read as
  // an italic pair.
  const Case cases[] = {
      {"a fenced answer", "```\nHello world. This is Quillora!\n```", said, true, "Hello world. This is Quillora!"},
      {"a fence naming a language", "```text\nHello world.\n```\n", said, true, "Hello world."},
      {"a tilde fence", "~~~\nHello world.\n~~~", said, true, "Hello world."},
      {"inline code", "`Hello world. This is Quillora!`", said, true, "Hello world. This is Quillora!"},
      {"bold and italics", "**Hello world.** This is *Quillora*!", said, true, "Hello world. This is Quillora!"},
      {"underscores", "__Hello__ world, _this_ is Quillora.", said, true, "Hello world, this is Quillora."},
      {"a heading", "## Hello world\nThis is Quillora.", said, true, "Hello world\nThis is Quillora."},
      {"list markers", "- Buy milk\n* Call Ann\n2. Pay rent\n\u2022 Rest", "buy milk call ann pay rent rest", true,
       "Buy milk\nCall Ann\nPay rent\nRest"},
      {"a note keeps its list", "- Buy milk\n- Call Ann", "buy milk call ann", false, "- Buy milk\n- Call Ann"},
      {"a note loses its fences", "```\n- Buy milk\n```", "buy milk", false, "- Buy milk"},
      // What is no markup stays as it is.
      {"a product", "It costs 3*4 dollars, file_name and a_b.", "three times four", true,
       "It costs 3*4 dollars, file_name and a_b."},
      {"a lone star", "Rated 5* by * everyone", "rated five", true, "Rated 5* by * everyone"},
      {"a hyphen inside a line", "Well-known - and fine.", "well known", true, "Well-known - and fine."},
      {"a year opening a line", "2024 was good.", "twenty twenty four", true, "2024 was good."},
      // Markup the dictation held is kept.
      {"a dictated star", "**Hello** world", "star star hello **", true, "**Hello** world"},
      {"a dictated list", "- one\n- two", "- one\n- two", true, "- one\n- two"},
      {"a dictated backtick", "`ls` lists", "type `ls`", true, "`ls` lists"},
      {"nothing to take", "Hello world, this is Quillora.", said, true, "Hello world, this is Quillora."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_prose_markup(c.answer, c.dictation, ProseMarkup{c.lists_and_headings}), c.pasted);
  }
}

// Requests can be in French as well as English, and asking for code counts too.
TEST(ProseMarkup, PromptsThatAskForMarkup) {
  for (const char* asks : {"Format as a Markdown table", "Turn this into a bulleted list", "Write the code",
                           "Mets-le en liste à puces", "Add a heading"})
    EXPECT_TRUE(prompt_asks_for_markup(asks)) << asks;
  // Neither a ${output} placeholder nor a plain writing task such as an email may count as a
  // request for markup.
  for (const char* plain : {"Clean it: ${output}", "Write an email", "Corrige la ponctuation", "Summarize"})
    EXPECT_FALSE(prompt_asks_for_markup(plain)) << plain;
}

}  // namespace
}  // namespace quillora::llm
