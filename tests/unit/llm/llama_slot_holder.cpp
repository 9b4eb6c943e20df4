// Starts the local server through the slot and then waits to be killed. Arguments: the
// application data folder, the port, the archive digest the installation was marked with.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "llm/llama_server.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quillora::llm::LlamaServerEnv env;
  env.config.app_data_dir = argv[1];
  env.config.port = static_cast<uint16_t>(std::atoi(argv[2]));
  env.config.archive_sha256 = argv[3];
  env.config.archive_url = "http://127.0.0.1:1/unused";
  env.slot = std::make_shared<quillora::llm::LlamaServerSlot>();
  if (auto started = quillora::llm::ensure_llama_server_running(env); !started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("%d\n", env.slot->child->pid());
  std::fflush(stdout);
  for (;;) pause();
}
