#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/clipboard.h"

namespace quillora::framework {

// Whether a clipboard target describes the selection or asks its owner to do something
// ("TARGETS", "MULTIPLE", "SAVE_TARGETS", …) rather than naming data: the owner of an
// offer answers those on its own.
bool is_meta_clipboard_target(std::string_view target);

// The targets a clipboard's plain text is asked for by, in the order tried.
inline constexpr std::string_view kClipboardTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                                             "TEXT"};

// The plain text of what an owner answered, by the type it named: UTF-8 (UTF8_STRING,
// text/plain;charset=utf-8) when it is valid, Latin-1 (STRING) turned into UTF-8, with
// CR LF and lone CR line ends made LF (as GTK reads a text); none for any other type or
// unit size, or for UTF-8 that is not.
std::optional<std::string> clipboard_text_of(std::string_view type, int format, std::string_view data);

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
  // How many more bytes fit within the limit.
  size_t room() const { return over_limit_ ? 0 : limit_ - total_; }
  // A wanted target whose data alone would pass the limit: none of the formats is kept.
  void too_large();
  // A wanted target the owner never gave, for it went away or stopped answering.
  void lose(std::string target) { lost_.push_back(std::move(target)); }
  bool over_limit() const { return over_limit_; }
  // The contents kept, with the clipboard's plain text.
  ClipboardContents take(std::string text) &&;

 private:
  size_t limit_;
  size_t total_ = 0;
  bool over_limit_ = false;
  std::unordered_set<std::string> asked_;
  std::vector<std::string> lost_;
  ClipboardContents contents_;
};

}  // namespace quillora::framework
