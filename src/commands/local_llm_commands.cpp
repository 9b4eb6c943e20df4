/*
 * Puts the commands for Ollama and the local llama-server into the command table, each as an async
 * command that takes the application and hands the work to the llm functions. The Ollama commands
 * get their part of the configuration through config_of, which reads it afresh per call. Setup and
 * status of the llama-server go through with_llama, which gathers configuration, event sink and
 * server slot into one environment for the length of the call, while stop needs just the slot.
 */
#include "commands/local_llm_commands.h"

#include "commands/command.h"
#include "framework/app_event_sink.h"
#include "framework/app.h"
#include "llm/llama_server.h"
#include "llm/ollama_control.h"

namespace quillora::commands {

namespace {

using AppPtr = std::shared_ptr<framework::App>;

// Returns a copy, so the caller's configuration does not depend on how long the managed one lives;
// with nothing registered it is a default-constructed one.
llm::LocalLlmConfig config_of(const AppPtr& app) {
  auto config = app->state<llm::LocalLlmConfig>();
  return config ? *config : llm::LocalLlmConfig{};
}

// Runs `body` with the llama-server environment of the application.
template <typename Body>
auto with_llama(const AppPtr& app, Body body) {
  // The sink is a local that env points to, so body must be done with env when it returns and must
  // not hand it to a thread that lives on.
  framework::AppEventSink events(app);
  llm::LlamaServerEnv env{config_of(app).llama, &events, app->state<llm::LlamaServerSlot>()};
  return body(env);
}

}  // namespace

Status register_local_llm_commands(CommandTable& table) {
  Command commands[] = {
      async_command("check_ollama_status", returns<&llm::ollama_status_type_info>(), params(app()),
                    [](AppPtr a) -> Result<OrderedJson> { return llm::check_ollama_status(config_of(a).ollama); }),
      async_command("start_ollama_serve", doc(" Starts the Ollama service."), params(app()),
                    [](AppPtr a) -> Status { return llm::start_ollama_serve(config_of(a).ollama); }),
      async_command("pull_ollama_model", doc(" Pulls an Ollama model, with progress events."),
                    params(app(), arg<std::string>("model")),
                    [](AppPtr a, std::string model) -> Status {
                      framework::AppEventSink events(a);
                      return llm::pull_ollama_model(config_of(a).ollama, model, &events);
                    }),
      async_command("warmup_ollama_model", doc(" Loads an Ollama model into memory."),
                    params(app(), arg<std::string>("model")),
                    [](AppPtr a, std::string model) -> Status {
                      llm::warmup_ollama_model(config_of(a).ollama, model);
                      return ok();
                    }),
      async_command("setup_llama_server", doc(" Installs and starts the local llama-server, with progress events."),
                    params(app()),
                    [](AppPtr a) -> Status {
                      return with_llama(a, [](const llm::LlamaServerEnv& env) {
                        return llm::ensure_llama_server_running(env);
                      });
                    }),
      async_command("check_llama_server_status", doc(" The local llama-server's status."),
                    returns<&llm::llama_server_status_type_info>(),
                    params(app()),
                    [](AppPtr a) -> Result<OrderedJson> {
                      return with_llama(a, [](const llm::LlamaServerEnv& env) {
                        return llm::llama_server_status(env);
                      });
                    }),
      async_command("stop_llama_server", doc(" Stops the local llama-server."), params(app()),
                    [](AppPtr a) -> Status {
                      // With no slot registered there is no server to stop, and the command still
                      // answers ok.
                      if (auto slot = a->state<llm::LlamaServerSlot>()) llm::stop_llama_server_process(*slot);
                      return ok();
                    }),
  };
  // The first refused command ends the loop; those added before it are not taken out here.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
