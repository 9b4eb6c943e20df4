#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace quillora::insertion {

inline constexpr std::chrono::seconds kExternalScriptTimeout{10};

// Runs the script with the text as its one argument (no shell), standard input empty,
// its output collected; refused when others may write it; killed and reaped after the
// time limit.
Status run_external_paste_script(const std::string& text, const std::string& script_path,
                                 std::chrono::milliseconds timeout = kExternalScriptTimeout);

}  // namespace quillora::insertion
