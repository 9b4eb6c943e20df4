#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quillora {

// The JSON text of a value written a piece at a time, straight from the value: a large
// answer (a file read as base64, a long entry, an export) never exists as a whole second
// text beside its value. Bytes of a string that are not UTF-8 are written as U+FFFD, as
// the bridge's own answers replace them. With an indent the text is laid out as
// OrderedJson::dump(indent) lays it out, each line after the first `depth` levels deeper.
class JsonPieces {
 public:
  explicit JsonPieces(OrderedJson value, int indent = -1, int depth = 0);
  JsonPieces(const JsonPieces&) = delete;
  JsonPieces& operator=(const JsonPieces&) = delete;

  // Writes the next bytes, at most `size`, into `out`; 0 once the text is over.
  size_t read(char* out, size_t size);
  // Appends the rest of the text to `out`.
  void append_to(std::string& out);
  bool done() const { return finished_ && pending_at_ == pending_.size(); }

 private:
  struct Frame {
    const OrderedJson* node;
    size_t index = 0;  // the next element or member
  };
  // Adds more of the text to pending_; false when nothing is left.
  bool step();
  void begin(const OrderedJson& node);
  void new_line(size_t depth);
  void escape_more();

  OrderedJson value_;
  int indent_;
  int depth_;
  bool started_ = false;
  bool finished_ = false;
  std::vector<Frame> stack_;
  std::vector<OrderedJson::const_iterator> members_;  // the next member of each object frame
  const std::string* string_ = nullptr;  // the string being written, if any
  size_t string_at_ = 0;
  const OrderedJson* after_key_ = nullptr;  // the member's value, once its key is written
  std::string pending_;
  size_t pending_at_ = 0;
};

// The bytes of `value`'s JSON text, counted up to `stop` (an answer known to be at least
// that long is counted no further): strings by their bytes, other values by a few each.
size_t json_bytes_at_least(const OrderedJson& value, size_t stop);

// Writes `text` into `out` as a JSON string's content (without its quotes), bytes that are
// not UTF-8 as U+FFFD.
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace quillora
