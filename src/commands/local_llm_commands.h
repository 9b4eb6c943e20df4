#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// Ollama control and the local llama-server: setup, status and stop. They read the
// managed llm::LocalLlmConfig (the build's values when none is registered) and the
// managed llm::LlamaServerSlot.
Status register_local_llm_commands(CommandTable& table);

}  // namespace quillora::commands
