#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace quillora::framework {

// Replaces the running program with a fresh start of itself with `args` (the first
// element is the program name). Returns only when that failed.
Status relaunch_self(const std::vector<std::string>& args);

}  // namespace quillora::framework
