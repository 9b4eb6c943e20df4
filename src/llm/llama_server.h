#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/event_sink.h"
#include "llm/local_llm_config.h"
#include "platform/child_process.h"
#include "core/type_collection.h"

// The local llama-server child: installed on demand, started, watched until healthy,
// stopped after use and at exit.
namespace quillora::llm {

// The llama-server child this process started, or nothing. Registered empty at start-up.
// Whoever takes the child out owns it. The server's port is trusted only while the child
// in here is alive.
struct LlamaServerSlot {
  std::mutex mutex;
  std::unique_ptr<platform::ChildProcess> child;
};

// First come, first served: waiting runs go in their order of arrival.
class SetupLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};
// The one lock of every installation and start in the process.
SetupLock& llama_setup_lock();

struct LlamaServerEnv {
  LlamaServerConfig config;
  EventSink* events = nullptr;
  std::shared_ptr<LlamaServerSlot> slot;
};

// The 18 arguments after the program.
std::vector<std::string> llama_server_args(const std::string& model_path, uint16_t port);

// GET /health on 127.0.0.1:<port>: a 2xx within the time limit.
bool llama_health_check(const LlamaServerConfig& config);

// Whether the slot holds a child that has not ended.
bool slot_child_alive(LlamaServerSlot& slot);

// Installs what is missing, starts the server unless our own child already answers, and
// waits until it is healthy, has ended, was stopped, or the start-up deadline passed.
Status ensure_llama_server_running(const LlamaServerEnv& env);

// Terminates and reaps the child in the slot; nothing when the slot is empty.
void stop_llama_server_process(LlamaServerSlot& slot);

// Makes sure the server runs, then asks it for one token; failures are only logged.
void start_for_transcription(const LlamaServerEnv& env);

// The session glossary's pre-warm in code contexts: ensures the server runs (installing
// what is missing) and logs the outcome.
void prewarm_llama_server(const LlamaServerEnv& env);

// {"binary_ready", "model_ready", "server_running", "port"}.
OrderedJson llama_server_status(const LlamaServerEnv& env);
// Its type description for the pages (see core/type_collection.h).
TypeRef llama_server_status_type_info(TypeCollection& types);

}  // namespace quillora::llm
