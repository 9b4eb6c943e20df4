#include "framework/clipboard_formats.h"

namespace quillora::framework {

bool is_meta_clipboard_target(std::string_view target) {
  static constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                               "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
  for (auto meta : kMeta)
    if (target == meta) return true;
  return false;
}

bool ClipboardKeeper::wants(std::string_view target) {
  if (over_limit_ || target.empty() || is_meta_clipboard_target(target)) return false;
  return asked_.emplace(target).second;
}

void ClipboardKeeper::keep(std::string target, std::string type, int format, std::optional<std::string_view> data) {
  if (!data || over_limit_) return;
  total_ += data->size();
  if (total_ > limit_) {
    over_limit_ = true;
    contents_.formats.clear();
    return;
  }
  contents_.formats.push_back({std::move(target), std::move(type), format, std::string(*data)});
}

ClipboardContents ClipboardKeeper::take(std::string text) && {
  contents_.text = std::move(text);
  contents_.over_limit = over_limit_;
  return std::move(contents_);
}

}  // namespace quillora::framework
