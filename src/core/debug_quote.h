#pragma once

#include <string>
#include <string_view>

namespace quillora {

// A text in double quotes the way messages and logs show values: quotes, backslashes,
// \n, \r, \t and \0 escaped, other control characters as \u{..}, everything else as is.
std::string debug_quoted(std::string_view text);

}  // namespace quillora
