#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "framework/clipboard.h"

namespace quillora::framework {

// Whether a clipboard target describes the selection or asks its owner to do something
// ("TARGETS", "MULTIPLE", "SAVE_TARGETS", …) rather than naming data: the owner of an
// offer answers those on its own.
bool is_meta_clipboard_target(std::string_view target);

// What a paste keeps of another program's clipboard to put back afterwards: each format
// its owner offers but the meta targets, once, in the order offered, as long as together
// they stay within `limit` bytes; past it, none of them (the text alone is kept).
class ClipboardKeeper {
 public:
  explicit ClipboardKeeper(size_t limit) : limit_(limit) {}

  // Whether the data of `target`, as the owner listed it, is to be asked for. A target
  // listed again is not: an offer serves one format per target.
  bool wants(std::string_view target);
  // What the owner answered for a target that was wanted: the type and unit size of its
  // data and the bytes, or none when it refused.
  void keep(std::string target, std::string type, int format, std::optional<std::string_view> data);
  bool over_limit() const { return over_limit_; }
  // The contents kept, with the clipboard's plain text.
  ClipboardContents take(std::string text) &&;

 private:
  size_t limit_;
  size_t total_ = 0;
  bool over_limit_ = false;
  std::unordered_set<std::string> asked_;
  ClipboardContents contents_;
};

}  // namespace quillora::framework
