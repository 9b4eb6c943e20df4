#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillora::settings {

// The folder that holds the user's external paste scripts: "external-scripts" in the
// application data folder.
std::string external_scripts_dir();

// Checks a script path for the external-script paste method: an existing regular file
// inside the scripts folder (created when missing), after following links and "..".
// Returns the canonical path, or the reason it is refused.
Result<std::string> resolve_external_script_path(std::string_view path);

}  // namespace quillora::settings
