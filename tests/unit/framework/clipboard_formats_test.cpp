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

}  // namespace
}  // namespace quillora::framework
