#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The history page's commands over the managed history::HistoryManager: browsing,
// favourites, deletion, the retention period (through SettingsStore::update_settings),
// text edits and post-processing actions (through the language-model layer).
Status register_history_commands(CommandTable& table);

}  // namespace quillora::commands
