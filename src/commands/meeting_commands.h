#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The meetings page's commands over the managed meetings::MeetingManager: list, create,
// copy, edit, pin, archive, categorise, delete, search, export, the running meeting
// application and the active meeting.
Status register_meeting_commands(CommandTable& table);

}  // namespace quillora::commands
