#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The application-context commands: recent applications, category overrides and the
// feature switch.
Status register_insertion_commands(CommandTable& table);

}  // namespace quillora::commands
