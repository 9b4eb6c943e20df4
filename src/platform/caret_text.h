#pragma once

#include <optional>
#include <string>

// The text just before the caret of the focused control of the desktop, whichever
// program owns it, through the accessibility service.
namespace quillora::platform {

inline constexpr int kCaretTextMaxChars = 80;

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
