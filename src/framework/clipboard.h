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
};

}  // namespace quillora::framework
