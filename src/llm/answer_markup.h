#pragma once

#include <string>
#include <string_view>

// Markdown a chat model wraps its answer in when the text goes where prose goes: code
// fences, inline code, emphasis, and (unless the rewrite may shape the text so) headings
// and list markers. Markup the dictation itself held is kept.
namespace quillora::llm {

struct ProseMarkup {
  bool lists_and_headings = true;  // also take away heading marks and list markers
};

// `answer` without the Markdown markup `dictation` does not hold: fence lines dropped,
// backticks, "**"/"__" and single "*"/"_" emphasis pairs taken away, and when asked
// heading marks and list markers at line starts; blank lines at its ends trimmed. The
// words themselves are never changed.
std::string without_prose_markup(std::string_view answer, std::string_view dictation, ProseMarkup what = {});

// Whether a prompt of the user's asks for markup (Markdown, code, lists, headings), in
// English or French: then the answer's markup is what it asked for.
bool prompt_asks_for_markup(std::string_view prompt);

}  // namespace quillora::llm
