#pragma once

#include <memory>

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The application's command table: every subsystem's register_*_commands, in one
// place. Their declarations are the catalogue (catalogue(), defined beside this); one
// that has no place in the pages' order, comes twice or leaves a type unsaid fails the
// build of the table (a fault of ours, found at the first start and by the tests).
Result<std::shared_ptr<const CommandTable>> build_command_table();

}  // namespace quillora::commands
