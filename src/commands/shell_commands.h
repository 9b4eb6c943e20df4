#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The commands served by the application shell's state: get_startup_warmup_status and
// change_show_tray_icon_setting.
Status register_shell_commands(CommandTable& table);

}  // namespace quillora::commands
