#pragma once

#include <string>

#include "core/result.h"

namespace quillora::framework {

// The system clipboard's text. Calls may come from any thread; they run on the main
// thread and the caller waits for them.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; an empty text when it holds none.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
  // An HTML fragment and its plain-text alternative in one ownership of the clipboard.
  virtual Status write_html(const std::string& html, const std::string& alt_text) = 0;
  // Whether the clipboard still holds what this program wrote last (no other program,
  // nor the user, has replaced it since).
  virtual bool holds_own_text() = 0;
  // Whether another program has read what this program wrote last.
  virtual bool own_text_read() = 0;
  // The text selected right now in any program (X11's PRIMARY selection); an empty text
  // when there is none or the system has no such selection.
  virtual Result<std::string> read_primary_text() { return std::string(); }
};

}  // namespace quillora::framework
