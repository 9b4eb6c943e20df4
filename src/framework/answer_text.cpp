#include "framework/answer_text.h"

#include <algorithm>
#include <cstring>

namespace quillora::framework {

AnswerText::AnswerText(bool success, OrderedJson value)
    : head_(success ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)"), value_(std::move(value)) {}

size_t AnswerText::read(char* out, size_t size) {
  size_t written = 0;
  if (head_at_ < head_.size()) {
    const size_t n = std::min(size, head_.size() - head_at_);
    std::memcpy(out, head_.data() + head_at_, n);
    head_at_ += n;
    written += n;
  }
  if (written < size) written += value_.read(out + written, size - written);
  if (written < size && value_.done() && !tail_written_) {
    out[written++] = '}';
    tail_written_ = true;
  }
  return written;
}

}  // namespace quillora::framework
