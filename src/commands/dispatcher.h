#pragma once

#include <memory>

#include "commands/command_table.h"
#include "core/executor.h"
#include "framework/invoke.h"

namespace quillora::commands {

// Handles one page call: finds the command by its exact name, refuses it when the
// calling window may not call it (the label the framework bound to the web view, never
// anything in the message), then runs it: a sync command on the calling thread (the
// framework's main thread) before returning, an async one as a task on `async_tasks`.
// Returns false, leaving the invoke unanswered, for a name that is not registered (the
// framework then answers "Command <name> not found"); true otherwise, the call being
// answered exactly once, now or from its task.
bool handle_invoke(const CommandTable& table, Executor& async_tasks, framework::Invoke& invoke);

// The handler to install with AppBuilder::invoke_handler. `async_tasks` (the async
// runtime's task pool) must outlive the application.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table, Executor& async_tasks);

}  // namespace quillora::commands
