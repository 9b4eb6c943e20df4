#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The application-context commands: recent applications, category overrides and the
// feature switch.
Status register_insertion_commands(CommandTable& table);

// Creates the keystroke simulator from the registered source and registers it; only logs
// when one exists already.
Status initialize_input_simulation(framework::App& app);

}  // namespace quillora::commands
