/*
 * Starts, watches and stops a real child process, the fake server, through
 * ensure_llama_server_running and stop_llama_server_process. The fixture lays out a folder that
 * already counts as installed, so a run goes straight to spawning the program and polling /health.
 * Parent and child share no memory: a test steers the child through the text of the model file and
 * learns what it did from its record files. The slot in env holds the running child, and both the
 * starting and the stopping side go through it, at times from different threads.
 */
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "llm/llama_install.h"
#include "llm/llama_server.h"
#include "local_llm_test_support.h"
#include "platform/child_process.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora::llm {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::TempDir;

const std::string kDigest(64, '7');

// Ended and reaped, or never ours: /proc has no entry, or only a zombie nobody of ours holds.
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name stands in parentheses and may itself contain one, so the last ")" is searched
  // for. In "12 (x) Z 1" the state is two characters after it.
  const auto close = text.rfind(')');
  // A zombie counts as gone only when waitpid finds nothing to collect. A positive result means it
  // was this process's own child, left unreaped, and that call collects it.
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z' &&
         ::waitpid(pid, nullptr, WNOHANG) <= 0;
}

bool eventually_gone(int pid) {
  // Waits up to about three seconds, in 300 steps of 10 ms.
  for (int i = 0; i < 300 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return process_gone(pid);
}

// An installed fake server whose behaviour is the model file's text.
struct ServerFixture : ::testing::Test {
  TempDir dir;
  EventRecorder events;
  LlamaServerEnv env;

  fs::path llm() const { return dir.path() / "quillora-llm"; }
  void SetUp() override {
    env.config.app_data_dir = dir.path();
    env.config.port = free_port();
    // These addresses are placeholders that must not be needed: a run that tried to download
    // anything would fail.
    env.config.archive_url = "http://127.0.0.1:1/never-fetched.zip";
    env.config.model_url = "http://127.0.0.1:1/never-fetched.gguf";
    env.config.archive_sha256 = kDigest;
    env.events = &events;
    env.slot = std::make_shared<LlamaServerSlot>();
    fs::create_directories(llm());
    fs::copy_file(FAKE_LLAMA_SERVER, llm() / "llama-server");
    // The marker holds the same digest as archive_sha256, which is what makes the copied program
    // count as installed.
    write_text(llm() / ".llama-server-installed", kDigest + "\n");
    behave("healthy-after 0");
  }
  // Runs before the members are destroyed, so the child is stopped while its folder still exists.
  void TearDown() override { stop_llama_server_process(*env.slot); }
  // The child reads this file when it starts, so a change affects the next start and not a running
  // server.
  void behave(const std::string& mode) { write_text(llm() / "models" / "qwen3-0.6b-q4_k_m.gguf", mode); }
  // The records the fake left, one per start.
  std::vector<std::vector<std::string>> records() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : fs::directory_iterator(llm())) {
      if (entry.path().filename().string().rfind("record-", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      out.push_back(lines);
    }
    return out;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& p : events.payloads("llm-setup-progress")) out.push_back(p["label"]);
    return out;
  }
  int child_pid() {
    // The starting thread may be filling the slot at this moment, so the child is read under the
    // slot's mutex.
    std::lock_guard lock(env.slot->mutex);
    return env.slot->child ? env.slot->child->pid() : -1;
  }
};

TEST_F(ServerFixture, StartsWithItsArgumentsAndStopsWithoutALeftover) {
  // Ready after 1200 ms but logged as 1500 ms: the server is noticed at the next look, not at the
  // moment it becomes ready.
  behave("healthy-after 1200");
  LogCapture logs;
  ASSERT_TRUE(ensure_llama_server_running(env));
  EXPECT_TRUE(logs.contains("[llama-server] healthy after 1500ms"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Démarrage du moteur…", "Moteur LLM prêt ✓"}));

  auto seen = records();
  ASSERT_EQ(seen.size(), 1u);
  const std::string model = (llm() / "models" / "qwen3-0.6b-q4_k_m.gguf").string();
  // Compared in order and in full, so an added, dropped or moved argument fails here. The last
  // item is not an argument but the library path the fake adds to its record.
  std::vector<std::string> expected = {"--host",      "127.0.0.1", "--port",     std::to_string(env.config.port),
                                       "--model",     model,       "--ctx-size", "768",
                                       "--threads",   "4",         "--n-predict", "256",
                                       "-ngl",        "0",         "--parallel", "1",
                                       "--chat-template-kwargs", R"({"enable_thinking":false})",
                                       "LD_LIBRARY_PATH=" + llm().string()};
  EXPECT_EQ(seen[0], expected);

  auto status = llama_server_status(env);
  EXPECT_EQ(status.dump(), R"({"binary_ready":true,"model_ready":true,"server_running":true,"port":)" +
                               std::to_string(env.config.port) + "}");

  const int pid = child_pid();
  ASSERT_GT(pid, 0);
  stop_llama_server_process(*env.slot);
  EXPECT_EQ(child_pid(), -1);
  // Checked at once, without waiting, so the stop call must return only after the child has ended
  // and been reaped.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(llama_server_status(env)["server_running"]);
}

TEST_F(ServerFixture, AChildThatExitsEndsTheRunWithItsCode) {
  behave("exit 1");
  auto run = ensure_llama_server_running(env);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "llama-server crashed at startup (exit code: 1)");
  EXPECT_EQ(child_pid(), -1);
}

TEST_F(ServerFixture, ANeverHealthyServerIsTerminatedAtTheDeadlineAndTheNextRunProceeds) {
  behave("never");
  // Short enough for a test, and a whole number of seconds as the message shows: 2000 ms reads "2
  // s".
  env.config.startup_deadline = std::chrono::milliseconds(2000);
  auto run = ensure_llama_server_running(env);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "llama-server did not become healthy within 2 s");
  EXPECT_EQ(child_pid(), -1);
  auto seen = records();
  ASSERT_EQ(seen.size(), 1u);

  // The second start uses the same port and slot, so it also proves that the first child gave both
  // up.
  behave("healthy-after 0");
  EXPECT_TRUE(ensure_llama_server_running(env));
  EXPECT_GT(child_pid(), 0);
}

TEST_F(ServerFixture, AStopDuringThePollEndsTheRun) {
  behave("never");
  // launch::async matters: a deferred call would not start before get(), and the loop below would
  // wait for a child for ever.
  auto run = std::async(std::launch::async, [&] { return ensure_llama_server_running(env); });
  while (child_pid() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Noted before the stop, which empties the slot.
  const int pid = child_pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop_llama_server_process(*env.slot);
  // A run that ignored the stop fails here instead of being waited for by get().
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto outcome = run.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "llama-server was stopped during startup");
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ServerFixture, TwoSetupsAtOnceStartOneServer) {
  behave("healthy-after 300");
  auto first = std::async(std::launch::async, [&] { return ensure_llama_server_running(env); });
  auto second = std::async(std::launch::async, [&] { return ensure_llama_server_running(env); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(records().size(), 1u);
  // Three labels for two runs: the one that starts the server sends the first two, and the other
  // finds it running and sends only "Moteur LLM prêt". The order shows that the second waited for
  // the first.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Démarrage du moteur…", "Moteur LLM prêt ✓", "Moteur LLM prêt"}));
}

TEST_F(ServerFixture, AForeignServerOnThePortIsNotTrusted) {
  // Answers 200 to every request, so a health check alone would take it for our server. The
  // refusal has to rest on the slot holding no child.
  test_support::LocalHttpServer foreign([](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
    test_support::respond(c, 200, {}, "ok");
  });
  env.config.port = foreign.port();
  auto run = ensure_llama_server_running(env);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Port " + std::to_string(foreign.port()) + " is used by another program");
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(llama_server_status(env)["server_running"]);
}

TEST_F(ServerFixture, StatusBeforeInstallationAndAStopOfAnEmptySlot) {
  fs::remove_all(llm());
  LogCapture logs;
  EXPECT_EQ(llama_server_status(env).dump(), R"({"binary_ready":false,"model_ready":false,"server_running":false,"port":)" +
                                                 std::to_string(env.config.port) + "}");
  // Stopping with no child is allowed and must not log that a server was stopped.
  stop_llama_server_process(*env.slot);
  EXPECT_FALSE(logs.contains("[llama-server] server stopped"));
  // Without a release for this platform nothing is fetched.
  env.config.archive_url.clear();
  auto run = ensure_llama_server_running(env);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Unsupported platform for embedded LLM");
}

// The parent-death signal follows the forking thread: a server started from a short-lived
// thread must outlive that thread.
TEST_F(ServerFixture, TheServerOutlivesTheThreadThatStartedIt) {
  // After join() the starting thread has ended, which is when a signal tied to it would be sent;
  // the pause that follows gives it time to take effect.
  std::thread([&] { ASSERT_TRUE(ensure_llama_server_running(env)); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(slot_child_alive(*env.slot));
  EXPECT_TRUE(llama_server_status(env)["server_running"]);
}

TEST_F(ServerFixture, TheServerEndsWhenItsOwnerIsKilled) {
  platform::ChildOptions holder;
  // A separate process owns the server here, because the test cannot kill itself. Its first line
  // of output is the server's pid.
  holder.argv = {LLAMA_SLOT_HOLDER, dir.path().string(), std::to_string(env.config.port), kDigest};
  holder.stdout_mode = platform::ChildStdio::Pipe;
  auto started = platform::spawn_child(holder);
  ASSERT_TRUE(started) << started.error().message;
  auto& child = **started;
  std::string line;
  // Reads byte by byte up to the newline. If the holder ends early, the line stays empty and the
  // check below reports it before stoi could throw.
  char c;
  while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_FALSE(line.empty());
  const int server_pid = std::stoi(line);
  // Shows the server was running before the kill, or its absence afterwards would prove nothing.
  // SIGKILL leaves the holder no chance to clean up.
  EXPECT_FALSE(process_gone(server_pid));
  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(child.wait());
  // The server's end follows that of its owner with some delay, so this waits instead of looking
  // once.
  EXPECT_TRUE(eventually_gone(server_pid));
}

}  // namespace
}  // namespace quillora::llm
