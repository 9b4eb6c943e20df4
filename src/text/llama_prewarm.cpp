/*
 * Makes one blocking call to the starter on the caller's thread; the outcome goes only to the log,
 * never back to the caller.
 */
#include "text/llama_prewarm.h"

#include "core/log.h"

namespace quillora::text {

void prewarm_llama_server(LlamaServerStarter* starter) {
  log::debug(log::kAppTarget, "[session_glossary] code context detected — pre-warming llama-server");
  // A null starter becomes an error Status, so both failures reach the same log branch.
  Status started = starter ? starter->ensure_llama_server_running() : fail("the local server is not available");
  if (started)
    log::debug(log::kAppTarget, "[session_glossary] llama-server pre-warm complete");
  else
    log::debug(log::kAppTarget, "[session_glossary] llama-server pre-warm failed: {}", started.error().message);
}

}  // namespace quillora::text
