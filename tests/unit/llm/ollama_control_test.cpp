/*
 * Checks the Ollama controls without a real Ollama. The status test feeds canned replies to the
 * tags request through a local server. The pull and serve tests put a shell script named "ollama"
 * first on PATH; it logs its arguments to a file and behaves according to the model name. The
 * tests then compare that log, the recorded events and the returned errors, which must agree with
 * each other.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/http_client.h"
#include "llm/ollama_control.h"
#include "local_llm_test_support.h"

namespace quillora::llm {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Separates "not there" from "there but unreadable": a refused connection or a 500 gives available
// false without a reason, while a 200 that cannot be used gives available true with one. Sizes are
// in units of 2^30 bytes, so 4661224676 becomes 4.3411036, and a missing size becomes 0.0. In the
// last row the name alone fills the cap, so the JSON around it goes over.
TEST(OllamaStatus, TheTagsReplyTable) {
  struct Case {
    const char* what;
    int status;  // 0: nobody listens
    std::string body;
    std::string expected;
  } cases[] = {
      {"down", 0, "", R"({"available":false,"models":[],"reason":null})"},
      {"server error", 500, "{}", R"({"available":false,"models":[],"reason":null})"},
      {"not JSON", 200, "<html>", R"({"available":true,"models":[],"reason":")" + std::string(kOllamaListUnreadable) + "\"}"},
      {"no models member", 200, R"({"other":1})", R"({"available":true,"models":[],"reason":")" + std::string(kOllamaListUnreadable) + "\"}"},
      {"a model without a name", 200, R"({"models":[{"size":1}]})", R"({"available":true,"models":[],"reason":")" + std::string(kOllamaListUnreadable) + "\"}"},
      {"sizes", 200, R"({"models":[{"name":"llama3:8b","size":4661224676,"digest":"x"},{"name":"tiny"}]})",
       R"({"available":true,"models":[{"name":"llama3:8b","size_gb":4.3411036},{"name":"tiny","size_gb":0.0}],)"
       R"("reason":null})"},
      // A list past the 1 MiB cap: Ollama is there, the user is told why no model shows.
      {"a list over 1 MiB", 200, R"({"models":[{"name":")" + std::string(http::kMaxListBytes, 'a') + R"("}]})",
       R"({"available":true,"models":[],"reason":")" + std::string(kOllamaListTooLarge) + "\"}"},
  };
  for (const auto& c : cases) {
    LocalHttpServer server([&](const HttpRequestSeen& r, HttpConnection& conn) {
      // Any other path gets a 404, so asking for the wrong one fails the rows that expect a list.
      test_support::respond(conn, r.target == "/api/tags" ? c.status : 404, {}, c.body);
    });
    OllamaConfig config;
    config.origin = server.origin();
    // The origin was read before the stop, so the config still names a real address that now
    // refuses connections.
    if (c.status == 0) server.stop();
    auto status = check_ollama_status(config);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(status->dump(), c.expected) << c.what;
  }
}

// The number must be whole, follow white space and be at most 255; anything else counts as 0. So "
// 300%" and " 7.5%" give 0, "100%" gives 0 because nothing precedes it, and "+12%" after a tab
// gives 12. With two candidates the first wins.
TEST(OllamaPull, PercentOfAnOutputLine) {
  struct Case {
    const char* line;
    int pct;
  } cases[] = {{"pulling 6a0746a1ec1a:  45% ▕██      ▏ 2.1 GB/4.7 GB", 45},
               {"pulling manifest", 0},
               {"success", 0},
               {"100%", 0},
               {" 300%", 0},
               {" 7.5%", 0},
               {"x\t+12%", 12},
               {"a 255% b 3%", 255},
               {"a 256%", 0}};
  for (const auto& c : cases) EXPECT_EQ(pull_line_percent(c.line), c.pct) << c.line;
}

// A fake "ollama" first on PATH: records its arguments, and acts on the model name.
struct FakeOllama : ::testing::Test {
  TempDir dir;
  std::string old_path;
  EventRecorder events;
  OllamaConfig config;

  // The script creates this file on its first run, so its absence proves that the program was
  // never started.
  fs::path calls() const { return dir.path() / "calls"; }
  void SetUp() override {
    const fs::path program = dir.path() / "bin" / "ollama";
    // The script writes each argument followed by "|", then picks its behaviour from the second
    // one, the model name. The long sleeps use exec, so they take over the shell's process: the
    // pid written for serve stays right, and killing it leaves no sleep behind.
    write_text(program,
               "#!/bin/sh\n"
               "printf '%s|' \"$@\" >> '" + calls().string() + "'\n"
               "case \"$2\" in\n"
               "  good) printf 'pulling manifest\\npulling 6a07:  45%% x\\r\\nsuccess\\n' ;;\n"
               "  bad) echo 'Error: pull model manifest: file does not exist'; exit 1 ;;\n"
               "  silent) exec sleep 30 ;;\n"
               "esac\n"
               "if [ \"$1\" = serve ]; then echo $$ > '" + (dir.path() / "serve.pid").string() + "'; exec sleep 3; fi\n");
    // A freshly written file is not executable, and the program could not be started from PATH
    // without this.
    fs::permissions(program, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    ::setenv("PATH", ((dir.path() / "bin").string() + ":" + old_path).c_str(), 1);
    config.origin = "http://127.0.0.1:1";
  }
  // The environment belongs to the whole process, so later tests would otherwise find the fake
  // program too.
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
};

// Four events for three lines of output: the first announces the start. The carriage return after
// "45% x" must be gone from the label, and the percentage falls back to 0 on a line without one,
// even on "success".
TEST_F(FakeOllama, APullReportsEachLineAndItsEnd) {
  ASSERT_TRUE(pull_ollama_model(config, "good", &events));
  EXPECT_EQ(read_text(calls()), "pull|good|");
  auto progress = events.payloads("ollama-pull-progress");
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0].dump(), R"({"pct":0,"label":"Démarrage du téléchargement de good…"})");
  EXPECT_EQ(progress[1].dump(), R"({"pct":0,"label":"pulling manifest"})");
  EXPECT_EQ(progress[2].dump(), R"({"pct":45,"label":"pulling 6a07:  45% x"})");
  EXPECT_EQ(progress[3].dump(), R"({"pct":0,"label":"success"})");
  EXPECT_EQ(events.payloads("ollama-pull-done"), std::vector<OrderedJson>{"good"});
}

// The exit code is the script's own "exit 1". The line the script printed before that is not part
// of the message.
TEST_F(FakeOllama, AFailedPullGivesTheSameTextAsEventAndError) {
  auto pulled = pull_ollama_model(config, "bad", &events);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message, "ollama pull bad failed (exit Some(1))");
  EXPECT_EQ(events.payloads("ollama-pull-error"), std::vector<OrderedJson>{"ollama pull bad failed (exit Some(1))"});
}

// A leading dash would make the name an option, and the other rows hold spaces, shell characters,
// a leading dot, a line end or nothing. Each is refused before the program starts and before any
// event is sent.
TEST_F(FakeOllama, NamesThatCouldBeReadAsOptionsNeverReachTheProgram) {
  for (const char* name : {"--insecure", "-v", "", "a b", "x;rm -rf ~", ".hidden", "llama3\n"}) {
    auto pulled = pull_ollama_model(config, name, &events);
    ASSERT_FALSE(pulled) << name;
    EXPECT_EQ(pulled.error().message, std::string("Invalid Ollama model name: ") + name);
  }
  EXPECT_FALSE(fs::exists(calls()));
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(valid_ollama_model_name("library/llama3.2:3b-instruct_q4"));
}

// The script would stay silent for 30 seconds, so the 1000 ms limit has to end the pull; the
// message gives it in seconds.
TEST_F(FakeOllama, ASilentPullIsKilledAtTheLimit) {
  config.pull_silence_limit = std::chrono::milliseconds(1000);
  auto pulled = pull_ollama_model(config, "silent", &events);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message, "ollama pull silent failed (no output for 1 s)");
}

TEST_F(FakeOllama, ServeIsDetachedAndLeavesNoZombie) {
  ASSERT_TRUE(start_ollama_serve(config));
  const fs::path pid_file = dir.path() / "serve.pid";
  // Waits up to 3 seconds (300 times 10 ms) for the script to write its pid. An empty read means
  // that the file is not there yet or has no content.
  for (int i = 0; i < 300 && read_text(pid_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int pid = std::stoi(read_text(pid_file));
  // Not our child (nothing of ours to reap) and the leader of its own session.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name in this file stands in parentheses and may itself contain spaces or ")", so
  // reading starts after the last one. Adding 2 skips the parenthesis and the space, which leaves
  // the state as the first field.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  int ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(ppid, ::getpid());
  EXPECT_NE(session, ::getsid(0));
  // -1 means that this process has no children at all. A child still running would give 0, and a
  // finished one not yet reaped would give its pid.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  ::kill(pid, SIGKILL);
}

// Uses no fake program, as the name must not be found anywhere on PATH. Serve and pull must report
// the same text, and pull has to work without an event receiver.
TEST(OllamaProgram, AMissingProgramIsNamedWithTheSystemsMessage) {
  OllamaConfig config;
  config.program = "quillora-no-such-ollama";
  const std::string expected =
      "Ollama not found (tried quillora-no-such-ollama): No such file or directory (os error 2)";
  auto serve = start_ollama_serve(config);
  ASSERT_FALSE(serve);
  EXPECT_EQ(serve.error().message, expected);
  auto pulled = pull_ollama_model(config, "llama3", nullptr);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message, expected);
}

}  // namespace
}  // namespace quillora::llm
