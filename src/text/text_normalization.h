#pragma once

#include <string>
#include <string_view>

// Small text helpers the post-processing stages and the language-model prompts share.
namespace quillora::text {

// Every run of spaces (U+0020) and tabs becomes one space; such a run at the start of the
// text is dropped, and a single space left at the end is dropped. Line breaks and every
// other byte are copied unchanged.
std::string collapse_spaces(std::string_view text);

// The form in which a dictation is compared with a snippet trigger: "-", en and em dashes
// become spaces, white space runs become single spaces, white space and the marks
// ! " ' ( ) , . : ; ? [ ] ` { } … are stripped from both ends, then full lower-casing.
std::string normalize_snippet_text(std::string_view text);

}  // namespace quillora::text
