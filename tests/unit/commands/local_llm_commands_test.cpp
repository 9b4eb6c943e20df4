/*
 * Runs the local-model commands end to end through the invoke handler built from the command
 * table. A loopback HTTP server hands out an archive and a model body held as strings in the
 * fixture, and the app's config carries that server's URLs and the hashes of those same strings.
 * Setup progress reaches the tests through an app event, while the started process is seen through
 * a slot the fixture shares with the app.
 */
#include <sys/wait.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "core/sha256.h"
#include "framework/app.h"
#include "llm/llama_server.h"
#include "test_support/command_call.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"
#include "../llm/local_llm_test_support.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local-model commands over an app whose downloads come from a server of the test.
struct LocalLlmCommands : ::testing::Test {
  test_support::TempDir dir;
  // The two served strings are declared before the server whose handler reads them, so they are
  // built first and destroyed last.
  std::string archive = llm::testing::make_zip(
      {{"bin/llama-server", file_bytes(FAKE_LLAMA_SERVER)}, {"bin/libggml.so", "lib"}, {"bin/README", "x"}});
  std::string model = "healthy-after 0";
  test_support::LocalHttpServer downloads{[this](const HttpRequestSeen& r, HttpConnection& c) {
    // Any path other than /release.zip gets the model text with status 200, and that includes
    // whatever the Ollama commands request.
    test_support::respond(c, 200, {}, r.target == "/release.zip" ? archive : model);
  }};
  std::shared_ptr<llm::LlamaServerSlot> slot = std::make_shared<llm::LlamaServerSlot>();
  ManualExecutor tasks;
  framework::InvokeHandler handler;
  std::shared_ptr<framework::App> app;
  std::mutex mutex;
  std::vector<std::string> labels;

  void SetUp() override {
    auto config = std::make_shared<llm::LocalLlmConfig>();
    config->llama.app_data_dir = dir.path();
    config->llama.port = llm::testing::free_port();
    config->llama.archive_url = downloads.origin() + "/release.zip";
    // Hashing the very string the server sends keeps the expected checksum right when the archive
    // contents change.
    config->llama.archive_sha256 = sha256_hex(archive);
    config->llama.model_url = downloads.origin() + "/model.gguf";
    config->llama.model_sha256 = sha256_hex(model);
    config->ollama.origin = downloads.origin();
    auto table = build_command_table();
    ASSERT_TRUE(table);
    handler = make_invoke_handler(*table, tasks);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<llm::LocalLlmConfig>(config);
    builder.manage<llm::LlamaServerSlot>(slot);
    app = *builder.build(framework::AppManifest{});
    // Listening starts before a command runs, so the first progress label is caught too.
    app->listen("llm-setup-progress", [this](const framework::Event& e) {
      std::lock_guard lock(mutex);
      labels.push_back(e.payload["label"]);
    });
  }
  // GoogleTest calls this even after a fatal assertion, so a test that stops halfway does not
  // leave its server process behind.
  void TearDown() override { llm::stop_llama_server_process(*slot); }
  std::pair<bool, OrderedJson> call(const std::string& name, Json body = Json::object()) {
    return test_support::call_command(handler, app, name, std::move(body), &tasks);
  }
};

TEST_F(LocalLlmCommands, SetupInstallsStartsAndReportsRunningAndStopLeavesNoProcess) {
  auto before = call("check_llama_server_status");
  ASSERT_TRUE(before.first);
  EXPECT_FALSE(before.second["binary_ready"]);

  auto setup = call("setup_llama_server");
  ASSERT_TRUE(setup.first) << setup.second.dump();
  EXPECT_TRUE(setup.second.is_null());
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels.front(), "Téléchargement du moteur LLM…");
    // The label quotes 394 MB although the body served here is 15 bytes, so its text does not
    // follow the real size.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Téléchargement du modèle (~394 MB)…"), labels.end());
    EXPECT_EQ(labels.back(), "Moteur LLM prêt ✓");
  }
  auto status = call("check_llama_server_status");
  ASSERT_TRUE(status.first);
  // Comparing the dumped text also pins the member order, which a comparison of parsed objects
  // could miss.
  EXPECT_EQ(status.second.dump(), R"({"binary_ready":true,"model_ready":true,"server_running":true,"port":)" +
                                      std::to_string(app->state<llm::LocalLlmConfig>()->llama.port) + "}");

  int pid = -1;
  {
    // The pid is copied out under the slot's lock, and the scope ends before the stop command
    // works on that slot.
    std::lock_guard lock(slot->mutex);
    ASSERT_TRUE(slot->child);
    pid = slot->child->pid();
  }
  auto stop = call("stop_llama_server");
  ASSERT_TRUE(stop.first);
  EXPECT_TRUE(stop.second.is_null());
  // On Linux an exited child keeps its /proc entry until it is waited for, so a missing entry
  // means it was reaped as well as ended.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(call("check_llama_server_status").second["server_running"]);
  EXPECT_TRUE(call("stop_llama_server").first);  // an empty slot is fine too
}

TEST_F(LocalLlmCommands, OllamaCommandsReadTheirArgumentAndTheConfiguredService) {
  auto pulled = call("pull_ollama_model", Json{{"model", "--help"}});
  EXPECT_FALSE(pulled.first);
  EXPECT_EQ(pulled.second, "Invalid Ollama model name: --help");
  auto status = call("check_ollama_status");
  ASSERT_TRUE(status.first);
  // The server answers the model text with 200, hence available is true while the list stays empty
  // and a reason is given.
  EXPECT_EQ(status.second.dump(),  // the body is not a tags reply
            R"({"available":true,"models":[],"reason":"answered, but its model list could not be read"})");
}

}  // namespace
}  // namespace quillora::commands
