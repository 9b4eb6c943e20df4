/*
 * Writes a JSON answer in three consecutive stretches, head, value and tail. Each keeps its own
 * position, so a read may stop at any byte and the next one goes on from there. A streamed value
 * sits between quotation marks that head and tail supply, and its bytes are copied as they come,
 * so the source must deliver text already escaped for a JSON string.
 */
#include "framework/answer_text.h"

#include <algorithm>
#include <cstring>

namespace quillora::framework {

AnswerText::AnswerText(bool success, OrderedJson value)
    : head_(success ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)"), value_(std::move(value)), tail_("}") {}

AnswerText::AnswerText(std::shared_ptr<AnswerSource> source)
    : head_(R"({"ok":true,"value":")"), value_(OrderedJson()), source_(std::move(source)), streamed_(true), tail_("\"}") {}

size_t AnswerText::read(char* out, size_t size) {
  size_t written = 0;
  if (head_at_ < head_.size()) {
    const size_t n = std::min(size, head_.size() - head_at_);
    std::memcpy(out, head_.data() + head_at_, n);
    head_at_ += n;
    written += n;
  }
  if (streamed_) {
    while (source_ && written < size && !source_done_) {
      auto got = source_->read(out + written, size - written);
      // An error makes this whole read return 0, even when head bytes were already copied into
      // `out`.
      if (!got) {
        failure_ = got.error().message;
        return 0;
      }
      if (*got == 0) source_done_ = true;
      written += *got;
    }
    if (source_done_) source_.reset();  // the file, or what else it reads, goes at once
  } else if (written < size) {
    written += value_.read(out + written, size - written);
  }
  const bool value_done = streamed_ ? source_done_ : value_.done();
  if (written < size && value_done && tail_at_ < tail_.size()) {
    const size_t n = std::min(size - written, tail_.size() - tail_at_);
    std::memcpy(out + written, tail_.data() + tail_at_, n);
    tail_at_ += n;
    written += n;
  }
  return written;
}

}  // namespace quillora::framework
