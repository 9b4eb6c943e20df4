#pragma once

#include "core/text.h"

namespace quillora::settings {

// The name the JSON readers still use for core's trim_unicode_whitespace (core/text.h);
// new code calls that one.
using quillora::trim_unicode_whitespace;

}  // namespace quillora::settings
