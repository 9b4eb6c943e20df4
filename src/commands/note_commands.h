#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The notes page's commands over the managed meetings::NoteManager: list, create, copy,
// edit, pin, archive, categorise, delete, search, export, and the active note.
Status register_note_commands(CommandTable& table);

}  // namespace quillora::commands
