#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The model status, download, deletion and selection commands, and the speech engine's
// load-state commands (unload timeout, load status, manual unload).
Status register_model_commands(CommandTable& table);

}  // namespace quillora::commands
