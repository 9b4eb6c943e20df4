#include "commands/dispatcher.h"

#include <utility>

#include "config/window_capabilities.h"
#include "core/log.h"

namespace quillora::commands {

bool handle_invoke(const CommandTable& table, Executor& async_tasks, framework::Invoke& invoke) {
  const Command* command = table.find(invoke.command);
  if (!command) return false;

  if (auto refusal = config::command_refusal(command->name, invoke.window_label)) {
    log::warn("quillora_app_lib::commands", "refused command {} from window {}", command->name,
              invoke.window_label.value_or("<none>"));
    if (invoke.reply) invoke.reply->reject(OrderedJson(std::move(*refusal)));
    return true;
  }

  if (command->mode == ExecutionMode::Sync) {
    command->run(invoke);
    return true;
  }
  // The task owns the whole invoke; its reply answers the page from the worker (or, if
  // the runtime drops the task at shutdown, rejects the call when it is destroyed).
  auto owned = std::make_shared<framework::Invoke>(std::move(invoke));
  async_tasks.post([run = command->run, owned] { run(*owned); });
  return true;
}

framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table, Executor& async_tasks) {
  return [table = std::move(table), &async_tasks](framework::Invoke& invoke) {
    return handle_invoke(*table, async_tasks, invoke);
  };
}

}  // namespace quillora::commands
