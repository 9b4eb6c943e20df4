#pragma once

#include <memory>

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The application's command table: every subsystem's register_*_commands, in one
// place. A registration that does not match the catalogue fails the build of the table
// (a fault of ours, found at the first start).
Result<std::shared_ptr<const CommandTable>> build_command_table();

}  // namespace quillora::commands
