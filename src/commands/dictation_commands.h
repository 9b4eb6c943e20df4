#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// trigger_transcription_binding, toggle_transcription_binding.
Status register_dictation_commands(CommandTable& table);

}  // namespace quillora::commands
