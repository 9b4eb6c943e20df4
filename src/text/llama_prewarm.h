#pragma once

#include "core/result.h"

// The local language-model server, as the session glossary sees it: the language-model
// subsystem registers its implementation as application state.
namespace quillora::text {

class LlamaServerStarter {
 public:
  virtual ~LlamaServerStarter() = default;
  // Makes sure the local server runs (installs and starts it when needed); may take long.
  virtual Status ensure_llama_server_running() = 0;
};

// Starts the server once a code context is seen, logging the outcome at debug level.
// `starter` null: the language-model subsystem is absent, which counts as a failure.
void prewarm_llama_server(LlamaServerStarter* starter);

}  // namespace quillora::text
