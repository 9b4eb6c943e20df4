#pragma once

#include <string_view>

namespace quillora::settings {

// `text` without leading and trailing characters of the Unicode White_Space property.
// Text that is not valid UTF-8 is trimmed as far as its valid ends allow.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillora::settings
