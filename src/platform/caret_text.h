#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text just before the caret of the focused control of the desktop, whichever
// program owns it, through the accessibility service.
namespace quillora::platform {

inline constexpr int kCaretTextMaxChars = 80;

// The characters a read asks the focused program for: the kCaretTextMaxChars before its
// caret (offsets in characters, as the accessibility service counts them). None for a
// caret offset below 0, which is a program saying it has no caret.
struct CaretSpan {
  int start = 0;
  int end = 0;
};
std::optional<CaretSpan> caret_text_span(int caret_offset);

// The text before the caret from what the program answered for that span: at most its
// last kCaretTextMaxChars characters, whatever the length of the answer.
std::string text_before_caret(std::string_view answer);

class CaretTextReader {
 public:
  virtual ~CaretTextReader() = default;
  // Up to kCaretTextMaxChars characters before the caret (empty at the start of a field);
  // none when anything fails, and for password fields.
  virtual std::optional<std::string> read_text_before_caret() = 0;
  // Asks the focused program to have its text ready for a read a moment later (a browser
  // builds its page's accessible text only once asked); does not wait, reads nothing.
  virtual void prepare() {}
};

}  // namespace quillora::platform
