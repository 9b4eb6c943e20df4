#pragma once

#include "commands/command_table.h"
#include "core/result.h"
#include "framework/app.h"

namespace quillora::commands {

// Present once the bindings were registered at start-up or by initialize_shortcuts;
// taken before the work, so overlapping calls register the bindings once.
struct ShortcutsInitialized {};

// The input runtime's start: every binding registered on the configured backend, once
// per process (later calls only log at debug level).
void initialize_shortcuts(framework::App& app);

// change_binding, reset_binding, suspend_binding, resume_binding; the keyboard
// implementation switch; initialize_shortcuts and initialize_input_simulation.
Status register_shortcut_binding_commands(CommandTable& table);

}  // namespace quillora::commands
