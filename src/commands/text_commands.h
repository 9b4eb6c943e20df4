#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The dictionary commands (over the managed text::DictionaryManager), the workspace
// custom-word sync and the voice-snippet commands (over the managed
// settings::SettingsStore; every change runs inside one update_settings, and a failed
// save is the command's error).
Status register_text_commands(CommandTable& table);

}  // namespace quillora::commands
