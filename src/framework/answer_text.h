#pragma once

#include <cstddef>
#include <string>

#include "core/json.h"
#include "core/json_pieces.h"

namespace quillora::framework {

// One command's answer as the page's bridge reads it, {"ok": success, "value": value},
// written a piece at a time (see JsonPieces).
class AnswerText {
 public:
  AnswerText(bool success, OrderedJson value);
  size_t read(char* out, size_t size);

 private:
  std::string head_;
  size_t head_at_ = 0;
  JsonPieces value_;
  bool tail_written_ = false;
};

}  // namespace quillora::framework
