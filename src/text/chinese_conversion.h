#pragma once

#include <string>
#include <string_view>

namespace quillora::text {

// The Chinese script stage: for `selected_language` "zh-Hans" Traditional text becomes
// Simplified (OpenCC "tw2sp"), for "zh-Hant" Simplified becomes Traditional, Taiwan
// standard with phrases ("s2twp"); any other language leaves the text unchanged. Each
// converter is built once per process; one that cannot be built, or a text that is not
// UTF-8, leaves the text unchanged.
std::string convert_chinese_variant(std::string_view text, std::string_view selected_language);

}  // namespace quillora::text
