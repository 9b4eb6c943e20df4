#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The voice feedback commands: submit (append, then teach the adaptive vocabulary when
// it is on), list and summarize the log under the data folder.
Status register_feedback_commands(CommandTable& table);

}  // namespace quillora::commands
