/*
 * Runs the local llama-server as a child process: installs what is missing, starts it, waits until
 * it answers on its health path, and stops it. The child lives in a shared slot guarded by the
 * slot's mutex, while a separate process-wide setup lock lets one caller at a time install and
 * start. Stopping takes only the slot's mutex, so it can cut into a startup, whose polling loop
 * then notices that the slot no longer holds its child. The remaining functions build on this:
 * start with a warm-up request, start alone, and report the state.
 */
#include "llm/llama_server.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/log.h"
#include "llm/llama_install.h"
#include "llm/local_llm_events.h"

namespace quillora::llm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::llm::llama_server";
// The loopback address, used both for the server to listen on and for the requests sent to it, so
// other machines cannot reach it.
constexpr std::string_view kHost = "127.0.0.1";

std::string server_url(const LlamaServerConfig& config, std::string_view path) {
  return fmt::format("http://{}:{}{}", kHost, config.port, path);
}

// Takes the child out of the slot when it is still `expected`, terminates and reaps it.
void terminate_if_current(LlamaServerSlot& slot, const platform::ChildProcess* expected) {
  // The comparison and the removal happen under one lock. If another thread has stopped or
  // replaced the child meanwhile, the pointers differ and the newer child is left alone.
  std::lock_guard lock(slot.mutex);
  if (!slot.child || slot.child.get() != expected) return;
  auto child = std::move(slot.child);
  (void)child->terminate();
  (void)child->wait();
}

// Releases the setup lock on every return path; the startup has many.
struct LockHold {
  explicit LockHold(SetupLock& l) : lock(l) { lock.lock(); }
  ~LockHold() { lock.unlock(); }
  SetupLock& lock;
};

Status install_missing(const LlamaServerEnv& env) {
  const auto& config = env.config;
  remove_leftover_staging(config);
  if (!llama_binary_ready(config)) {
    // An empty archive URL marks a platform with no engine to download. An engine already
    // installed never gets this far.
    if (config.archive_url.empty()) return fail("Unsupported platform for embedded LLM");
    auto program = llama_binary_path(config);
    if (!program) return fail("Cannot resolve binary path");
    log::info(kTarget, "[llama-server] downloading binary from {}", config.archive_url);
    // The 0 % event is sent here because the download reports only changes from 0.
    emit_setup_progress(env.events, "binary", 0, "Téléchargement du moteur LLM…");
    if (auto installed = install_llama_binary(config, env.events); !installed) return installed;
    log::info(kTarget, "[llama-server] binary ready at {}", program->string());
  }
  // Checked apart from the program, so after a failed model download the next call fetches only
  // the model.
  if (!llama_model_ready(config)) {
    auto model = llama_model_path(config);
    if (!model) return fail("Cannot resolve model path");
    log::info(kTarget, "[llama-server] downloading model from {}", config.model_url);
    emit_setup_progress(env.events, "model", 0, "Téléchargement du modèle (~394 MB)…");
    DownloadRequest request{config.model_url, config.model_sha256, "model", kModelSizeHint, *model, kModelMaxBytes};
    if (auto downloaded = download_with_progress(request, config, env.events); !downloaded) return downloaded;
    log::info(kTarget, "[llama-server] model ready at {}", model->string());
  }
  return ok();
}

}  // namespace

void SetupLock::lock() {
  std::unique_lock lock(mutex_);
  // Tickets make the lock first come, first served, which `std::mutex` does not promise. With both
  // counters at 0, the first caller draws 0 and enters at once; the second draws 1 and waits until
  // `unlock` raises `serving_` to 1.
  const uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void SetupLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // All waiters must wake, since just one of them holds the next ticket; waking a single thread
  // could pick the wrong one and leave every caller asleep.
  turn_.notify_all();
}

SetupLock& llama_setup_lock() {
  // One instance for the whole process; C++ makes the first initialisation of a local static
  // thread-safe.
  static SetupLock lock;
  return lock;
}

std::vector<std::string> llama_server_args(const std::string& model_path, uint16_t port) {
  // Prompt and answer share the context: with 768 tokens and up to 256 generated, 512 remain for
  // the prompt. A single parallel slot keeps that context undivided, and "-ngl 0" leaves all model
  // layers on the CPU.
  return {"--host",     std::string(kHost), "--port",      std::to_string(port), "--model",
          model_path,   "--ctx-size",       "768",         "--threads",          "4",
          "--n-predict", "256",             "-ngl",        "0",                  "--parallel",
          "1",          "--chat-template-kwargs", R"({"enable_thinking":false})"};
}

bool llama_health_check(const LlamaServerConfig& config) {
  http::Request request;
  request.url = server_url(config, "/health");
  // Redirects are not followed, so a 3xx answer counts as unhealthy, just like a failed request.
  request.max_redirects = 0;
  request.connect_timeout = config.health_timeout;
  request.total_timeout = config.health_timeout;
  request.max_body_bytes = http::kMaxListBytes;
  auto response = http::send(request);
  return response && response->head.status >= 200 && response->head.status <= 299;
}

bool slot_child_alive(LlamaServerSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return false;
  auto state = slot.child->try_wait();
  // `try_wait` gives an empty optional while the process runs. An exit status or a failed query
  // both count as not alive.
  return state && !*state;
}

Status ensure_llama_server_running(const LlamaServerEnv& env) {
  // Held until return, downloads and startup wait included: a second caller waits, then normally
  // finds the server healthy and starts nothing.
  LockHold hold(llama_setup_lock());
  const auto& config = env.config;
  if (!env.slot) return fail("llama-server slot is not registered");
  if (auto installed = install_missing(env); !installed) return installed;

  if (llama_health_check(config)) {
    // Something answers on the port, but no living child is in the slot, so the answer comes from
    // a foreign program. Starting a second server on the same port could not work.
    if (!slot_child_alive(*env.slot)) return fail(fmt::format("Port {} is used by another program", config.port));
    log::debug(kTarget, "[llama-server] already healthy, skipping start");
    emit_setup_progress(env.events, "done", 100, "Moteur LLM prêt");
    return ok();
  }

  emit_setup_progress(env.events, "starting", 99, "Démarrage du moteur…");
  auto program = llama_binary_path(config);
  if (!program) return fail("Cannot resolve binary path");
  auto model = llama_model_path(config);
  if (!model) return fail("Cannot resolve model path");

  platform::ChildOptions options;
  options.argv.push_back(program->string());
  for (auto& arg : llama_server_args(model->string(), config.port)) options.argv.push_back(std::move(arg));
  // The shared libraries are unpacked flat beside the program, so the loader is pointed at that
  // folder.
  options.env.emplace_back("LD_LIBRARY_PATH", program->parent_path().string());
  // Ties the server's life to this program, so it does not stay behind when the program ends
  // without stopping it.
  options.die_with_parent = true;
  auto spawned = platform::spawn_child(options);
  if (!spawned) return fail(fmt::format("Failed to start llama-server: {}", spawned.error().message));

  // Taken before ownership moves into the slot. It serves only as an identity to compare with and
  // is never dereferenced, as another thread may destroy the child at any time.
  const platform::ChildProcess* ours = spawned->get();
  {
    std::unique_ptr<platform::ChildProcess> replaced;
    {
      // The lock covers just the swap; ending the old child, which may take a while, happens after
      // it is released.
      std::lock_guard lock(env.slot->mutex);
      replaced = std::move(env.slot->child);
      env.slot->child = std::move(*spawned);
    }
    // A child that stopped answering is not left running beside the new one.
    if (replaced) {
      (void)replaced->terminate();
      (void)replaced->wait();
    }
  }

  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + config.startup_deadline;
  for (uint64_t n = 0;; ++n) {
    std::this_thread::sleep_for(config.poll_interval);
    {
      std::lock_guard lock(env.slot->mutex);
      // An empty slot means a stop call came during the wait, which takes no setup lock. This must
      // be tested before the child is used below.
      if (env.slot->child.get() != ours) return fail("llama-server was stopped during startup");
      auto state = env.slot->child->try_wait();
      // A failed query says nothing about the process, so it is only logged and the health check
      // decides.
      if (!state) {
        log::warn(kTarget, "[llama-server] try_wait error: {}", state.error().message);
      } else if (*state) {
        const std::string status = (*state)->describe();
        log::warn(kTarget, "[llama-server] process exited with {}", status);
        // A child that has exited is taken out of the slot, so later calls find it empty.
        env.slot->child.reset();
        return fail(fmt::format("llama-server crashed at startup ({})", status));
      }
    }
    if (llama_health_check(config)) {
      // Healthy only counts while the answer can still be our child's.
      if (!slot_child_alive(*env.slot)) continue;
      // Counts the sleeps so far, (n + 1) intervals: at n = 2 with an interval of 500 ms it logs
      // 1500. Time spent in the health checks is not included.
      log::info(kTarget, "[llama-server] healthy after {}ms",
                n * static_cast<uint64_t>(config.poll_interval.count()) + config.poll_interval.count());
      emit_setup_progress(env.events, "done", 100, "Moteur LLM prêt ✓");
      return ok();
    }
    // Tested after the health check, so even a very short deadline allows one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      terminate_if_current(*env.slot, ours);
      return fail(fmt::format("llama-server did not become healthy within {} s",
                              std::chrono::duration_cast<std::chrono::seconds>(config.startup_deadline).count()));
    }
  }
}

void stop_llama_server_process(LlamaServerSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return;
  // Emptying the slot is also the signal to a startup in progress. The mutex stays held until the
  // process is reaped, so nobody sees a slot whose child is still ending.
  auto child = std::move(slot.child);
  (void)child->terminate();
  (void)child->wait();
  log::info(kTarget, "[llama-server] server stopped");
}

void start_for_transcription(const LlamaServerEnv& env) {
  if (auto running = ensure_llama_server_running(env); !running) {
    log::warn(kTarget, "[llama-server] start_for_transcription failed: {}", running.error().message);
    return;
  }
  http::Request warmup;
  warmup.method = "POST";
  warmup.url = server_url(env.config, "/v1/chat/completions");
  warmup.headers.push_back({"Content-Type", "application/json"});
  OrderedJson body;
  body["model"] = "qwen3:0.6b";
  body["messages"] = OrderedJson::array({OrderedJson{{"role", "user"}, {"content", "hi"}}});
  // One token is enough: the request exists to make the server run the model once before real work
  // arrives. Its result is ignored, so a failed warm-up changes nothing.
  body["max_tokens"] = 1;
  warmup.body = body.dump();
  warmup.max_redirects = 0;
  warmup.total_timeout = std::chrono::seconds(10);
  warmup.max_body_bytes = http::kMaxReplyBytes;
  (void)http::send(warmup);
}

// Starts the server without the warm-up request; a failure is only logged, and the caller learns
// nothing of it.
void prewarm_llama_server(const LlamaServerEnv& env) {
  if (auto running = ensure_llama_server_running(env); !running)
    log::warn("quillora_app_lib::text::session_glossary", "[session_glossary] llama-server pre-warm failed: {}",
              running.error().message);
  else
    log::info("quillora_app_lib::text::session_glossary", "[session_glossary] llama-server pre-warm complete");
}

OrderedJson llama_server_status(const LlamaServerEnv& env) {
  OrderedJson out;
  out["binary_ready"] = llama_binary_ready(env.config);
  out["model_ready"] = llama_model_ready(env.config);
  // The order matters: a null slot is never dereferenced, and the HTTP request, which can block up
  // to the health timeout, is sent only when a child is alive.
  out["server_running"] = env.slot && slot_child_alive(*env.slot) && llama_health_check(env.config);
  out["port"] = env.config.port;
  return out;
}

TypeRef llama_server_status_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"LlamaServerStatus", "quillora::llm::LlamaServerStatus"},
                       {"src/llm/llama_server.h", 76, 9}, [] {
                         // Describes the object built by the status function above; names and
                         // types here must change together with the members set there.
                         return record_of({{"binary_ready", boolean()},
                                                     {"model_ready", boolean()},
                                                     {"server_running", boolean()},
                                                     {"port", prim(Kind::U16)}});
                       });
}

}  // namespace quillora::llm
