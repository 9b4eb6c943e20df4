#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/clipboard_formats.h"

namespace quillora::framework {
namespace {

struct Offered {
  std::string target;
  std::optional<std::string> data;  // none: the owner refuses it
};

// The formats a paste keeps of what another program offers, as the clipboard reads them:
// each target asked for only when wanted.
ClipboardContents keep(const std::vector<Offered>& offered, size_t limit, std::vector<std::string>* asked) {
  ClipboardKeeper keeper(limit);
  for (const auto& o : offered) {
    if (keeper.over_limit()) break;
    if (!keeper.wants(o.target)) continue;
    asked->push_back(o.target);
    keeper.keep(o.target, o.target, 8, o.data ? std::optional<std::string_view>(*o.data) : std::nullopt);
  }
  return std::move(keeper).take("text");
}

TEST(ClipboardKeeper, KeepsEachOfferedTargetOnceWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<Offered> offered;
    size_t limit;
    std::vector<std::string> asked;
    std::vector<std::string> kept;  // the targets kept, in order
    bool over_limit;
  };
  const Case cases[] = {
      {"text and html", {{"TARGETS", "x"}, {"UTF8_STRING", "hi"}, {"text/html", "<b>hi</b>"}, {"TIMESTAMP", "1"}}, 100,
       {"UTF8_STRING", "text/html"}, {"UTF8_STRING", "text/html"}, false},
      // An owner that lists a target again: an offer serves one format per target, so
      // asking twice only costs a round trip and a copy.
      {"a target listed again",
       {{"text/plain", "one"}, {"text/plain", "one"}, {"STRING", "two"}, {"text/plain", "one"}}, 100,
       {"text/plain", "STRING"}, {"text/plain", "STRING"}, false},
      {"a refusal is asked once", {{"image/png", std::nullopt}, {"image/png", "png"}}, 100, {"image/png"}, {}, false},
      {"every meta target and an empty name",
       {{"MULTIPLE", ""}, {"SAVE_TARGETS", ""}, {"DELETE", ""}, {"INSERT_SELECTION", ""}, {"INSERT_PROPERTY", ""},
        {"", "x"}},
       100, {}, {}, false},
      {"exactly the limit", {{"a", "12345"}, {"b", "67890"}}, 10, {"a", "b"}, {"a", "b"}, false},
      {"past the limit nothing more is asked", {{"a", "12345"}, {"b", "678901"}, {"c", "x"}}, 10, {"a", "b"}, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const ClipboardContents contents = keep(c.offered, c.limit, &asked);
    EXPECT_EQ(asked, c.asked) << c.name;
    std::vector<std::string> kept;
    for (const auto& f : contents.formats) kept.push_back(f.target);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(contents.over_limit, c.over_limit) << c.name;
    EXPECT_EQ(contents.text, "text") << c.name;
  }
}

// What the clipboard's plain text is read as, by the type its owner named.
TEST(ClipboardTextOf, ReadsUtf8AndLatin1AndNothingElse) {
  struct Case {
    const char* name;
    std::string type;
    int format;
    std::string data;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"UTF-8 as it is", "UTF8_STRING", 8, "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"the MIME name of UTF-8", "text/plain;charset=utf-8", 8, "a\r\nb\rc\r\r\n", "a\nb\nc\n\n"},
      {"Latin-1 turned into UTF-8", "STRING", 8, "caf\xe9\r\n", "caf\xc3\xa9\n"},
      {"an empty text", "UTF8_STRING", 8, "", ""},
      {"a lone continuation byte", "UTF8_STRING", 8, "a\x80", std::nullopt},
      {"a cut sequence", "UTF8_STRING", 8, "\xe2\x82", std::nullopt},
      {"an overlong form", "UTF8_STRING", 8, "\xc0\xaf", std::nullopt},
      {"a surrogate", "UTF8_STRING", 8, "\xed\xa0\x80", std::nullopt},
      {"past U+10FFFF", "UTF8_STRING", 8, "\xf4\x90\x80\x80", std::nullopt},
      {"another type", "text/html", 8, "<b>x</b>", std::nullopt},
      {"compound text is not read as text", "COMPOUND_TEXT", 8, "x", std::nullopt},
      {"16-bit units", "UTF8_STRING", 16, "ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_text_of(c.type, c.format, c.data), c.text) << c.name;
}

// An owner that went away while it was read, and one whose format alone passes the limit.
TEST(ClipboardKeeper, SaysWhatWasLostAndGivesUpTheFormatsForOneTooLarge) {
  ClipboardKeeper keeper(10);
  ASSERT_TRUE(keeper.wants("UTF8_STRING"));
  keeper.keep("UTF8_STRING", "UTF8_STRING", 8, std::string_view("old"));
  EXPECT_EQ(keeper.room(), 7u);
  ASSERT_TRUE(keeper.wants("text/html"));
  keeper.lose("text/html");
  ClipboardContents lost = std::move(keeper).take("old");
  EXPECT_EQ(lost.lost, std::vector<std::string>{"text/html"});
  ASSERT_EQ(lost.formats.size(), 1u);
  EXPECT_FALSE(lost.over_limit);

  ClipboardKeeper large(10);
  ASSERT_TRUE(large.wants("UTF8_STRING"));
  large.keep("UTF8_STRING", "UTF8_STRING", 8, std::string_view("old"));
  ASSERT_TRUE(large.wants("image/png"));
  large.too_large();
  EXPECT_EQ(large.room(), 0u);
  EXPECT_FALSE(large.wants("text/html"));
  ClipboardContents over = std::move(large).take("old");
  EXPECT_TRUE(over.over_limit);
  EXPECT_TRUE(over.formats.empty());
  EXPECT_EQ(over.text, "old");
}

}  // namespace
}  // namespace quillora::framework
