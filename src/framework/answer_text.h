#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/json_pieces.h"
#include "framework/invoke.h"

namespace quillora::framework {

// One command's answer as the page's bridge reads it, {"ok": success, "value": value},
// written a piece at a time (see JsonPieces).
class AnswerText {
 public:
  AnswerText(bool success, OrderedJson value);
  // A successful answer whose value is the string `source` makes as it is read.
  explicit AnswerText(std::shared_ptr<AnswerSource> source);
  // 0 at the end, or once the source failed (see failure).
  size_t read(char* out, size_t size);
  // Why the source could not go on; empty while it could.
  const std::string& failure() const { return failure_; }

 private:
  std::string head_;
  size_t head_at_ = 0;
  JsonPieces value_;
  std::shared_ptr<AnswerSource> source_;
  bool streamed_ = false;
  bool source_done_ = false;
  std::string tail_;
  size_t tail_at_ = 0;
  std::string failure_;
};

}  // namespace quillora::framework
