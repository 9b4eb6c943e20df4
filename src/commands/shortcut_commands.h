#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// Binding capture through the keyboard hook: start_native_keyboard_recording and
// stop_native_keyboard_recording, for the main window only.
Status register_shortcut_commands(CommandTable& table);

}  // namespace quillora::commands
