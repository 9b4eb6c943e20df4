/*
 * Drives the shell's entry points with scripted or fake services and checks what they leave
 * behind: the status and text of an evaluation run, the fate of an exit request, the local
 * server's child process, and the facilities' order and log folders. The table tests loop over
 * rows under SCOPED_TRACE, so a failure names its row. The run-event tests build an app, register
 * the one service they need and hand an event straight to the handler. Tray flags, path overrides
 * and the umask belong to the whole process, so the tests that change them set them back at the
 * end.
 */
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "framework/app.h"
#include "framework/fake/fake_desktop.h"
#include "llm/llama_server.h"
#include "platform/child_process.h"

#include "shell/facilities.h"
#include "shell/process_flags.h"
#include "shell/run.h"
#include "shell/run_events.h"
#include "test_support/temp_dir.h"

namespace quillora::shell {
namespace {

// Records which tool ran and answers with a scripted result.
class ScriptedTools final : public EvaluationTools {
 public:
  explicit ScriptedTools(Result<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::string> run_postprocess_benchmark(const CliArgs&, AsyncRuntime& rt) override {
    return record("benchmark", rt);
  }
  Result<std::string> run_cloud_sanity_probe(const CliArgs&, AsyncRuntime& rt) override {
    return record("cloud", rt);
  }
  Result<std::string> run_history_probe(const CliArgs&, AsyncRuntime& rt) override { return record("probe", rt); }
  std::vector<std::string> ran;

 private:
  // The three tools share this path, so `ran` gets one entry per call, in call order, even when
  // the scripted answer is a failure.
  Result<std::string> record(const char* which, AsyncRuntime& rt) {
    ran.push_back(which);
    // The tool gets a working multi-threaded runtime of its own.
    EXPECT_GE(rt.worker_threads(), 1u);
    // get() blocks until the lambda has run, so this shows that the runtime executes tasks and
    // does not merely report threads.
    EXPECT_EQ(rt.submit([] { return 7; }).get(), 7);
    return answer_;
  }
  Result<std::string> answer_;
};

struct EvalCase {
  const char* name;
  CliArgs args;
  Result<std::string> answer;
  const char* tool;  // nullptr: no evaluation run
  // Not compared when `tool` is nullptr, so the -1 in the "nothing chosen" row is never read.
  int status;
  const char* out;
  const char* err;
};

// The probe is chosen by `probe` holding a value, whatever its sign: -5 runs it, nullopt does not.
CliArgs args_with(bool benchmark, bool cloud, std::optional<int64_t> probe) {
  CliArgs a;
  a.postprocess_benchmark = benchmark;
  a.postprocess_cloud_sanity = cloud;
  a.postprocess_probe_history_id = probe;
  a.postprocess_probe_output = "ignored-unless-probe.md";
  return a;
}

// The order of choice is benchmark, cloud, probe: (true, true, 4) runs only "benchmark" and
// (false, true, 4) only "cloud". A success gives status 0 and text on `out`; a failure gives 1 and
// text on `err`, with the other stream empty.
TEST(RunEvaluation, RunsOnlyTheFirstChosenToolAndReportsIt) {
  const EvalCase cases[] = {
      {"nothing chosen", args_with(false, false, std::nullopt), std::string("x"), nullptr, -1, "", ""},
      {"benchmark ok", args_with(true, false, std::nullopt), std::string("/tmp/r.json"), "benchmark", 0,
       "Post-process benchmark report written to /tmp/r.json\n", ""},
      {"benchmark wins over cloud and probe", args_with(true, true, 4), std::string("r"), "benchmark", 0,
       "Post-process benchmark report written to r\n", ""},
      {"benchmark fails", args_with(true, false, std::nullopt), fail("no models"), "benchmark", 1, "",
       "Post-process benchmark failed: no models\n"},
      {"cloud ok", args_with(false, true, 4), std::string("all good"), "cloud", 0, "all good\n", ""},
      {"cloud fails", args_with(false, true, std::nullopt), fail("401"), "cloud", 1, "",
       "Post-process cloud sanity failed: 401\n"},
      {"probe ok with a negative id", args_with(false, false, -5), std::string("/p.md"), "probe", 0,
       "Post-process probe report written to /p.md\n", ""},
      {"probe fails", args_with(false, false, 3), fail("no entry 3"), "probe", 1, "",
       "Post-process probe failed: no entry 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools(c.answer);
    std::ostringstream out, err;
    auto status = run_evaluation(c.args, tools, out, err);
    // No choice yields an empty status rather than 0, which keeps "no evaluation ran" apart from
    // "it succeeded".
    if (!c.tool) {
      EXPECT_FALSE(status.has_value());
      EXPECT_TRUE(tools.ran.empty());
      continue;
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    // Comparing the whole list also catches a second tool running after the first.
    EXPECT_EQ(tools.ran, std::vector<std::string>{c.tool});
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

struct ExitRuleCase {
  const char* name;
  bool tray_enabled;
  bool host_holds_icon;
  bool quit_requested;
  std::optional<int> code;
  bool prevented;
};

// Held back only while the tray can bring the program back.
TEST(HandleRunEvent, ExitRequestsAreHeldBackOnlyWhileTheTrayIsReachable) {
  const ExitRuleCase cases[] = {
      {"tray enabled, code 0", true, true, false, 0, true},
      {"tray enabled, no code counts as 0", true, true, false, std::nullopt, true},
      {"tray enabled, other code", true, true, false, 3, true},
      {"tray enabled, restart", true, true, false, framework::kRestartExitCode, false},
      {"tray enabled, tray quit", true, true, true, 0, false},
      {"tray disabled", false, true, false, 0, false},
      {"tray disabled, no code", false, true, false, std::nullopt, false},
      {"tray enabled, no tray host", true, false, false, std::nullopt, false},
  };
  auto app = framework::AppBuilder({.use_default_main_context = false}).build({});
  ASSERT_TRUE(app);
  (*app)->manage<framework::Tray>(std::make_shared<framework::fake::FakeTray>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRAY_ICON_ENABLED = c.tray_enabled;
    // An icon can be held only if the tray is enabled: the "tray disabled" row has host_holds_icon
    // true, yet false && true gives false.
    TRAY_AVAILABLE = c.tray_enabled && c.host_holds_icon;
    TRAY_QUIT_REQUESTED = c.quit_requested;
    framework::ExitRequest request(c.code);
    // The event only points at the request, so the request must outlive the call; its answer is
    // read from it afterwards. A new request per row keeps an earlier prevention from carrying
    // over.
    framework::RunEvent event{framework::RunEventKind::ExitRequested, &request};
    handle_run_event(**app, event);
    EXPECT_EQ(request.prevented(), c.prevented);
  }
  TRAY_ICON_ENABLED = true;
  TRAY_AVAILABLE = false;
  TRAY_QUIT_REQUESTED = false;
}

TEST(HandleRunEvent, TheExitStopsTheLocalServerChild) {
  auto app = framework::AppBuilder({.use_default_main_context = false}).build({});
  ASSERT_TRUE(app);
  auto slot = std::make_shared<llm::LlamaServerSlot>();
  (*app)->manage<llm::LlamaServerSlot>(slot);
  platform::ChildOptions sleeper;
  // Sleeps far longer than the handler should need, so the child's disappearance is not just its
  // natural end.
  sleeper.argv = {"sleep", "30"};
  auto child = platform::spawn_child(sleeper);
  ASSERT_TRUE(child);
  // Read before the move below, which leaves *child without the process.
  const int pid = (*child)->pid();
  slot->child = std::move(*child);
  framework::RunEvent event{framework::RunEventKind::Exit, nullptr, 0};
  handle_run_event(**app, event);
  EXPECT_FALSE(slot->child);
  // A child that has ended but not been waited for still has its /proc entry, so a missing entry
  // shows it was both stopped and reaped.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace quillora::shell

namespace quillora::shell {
namespace {

TEST(Facilities, TheFourteenStartInTheirFixedOrder) {
  auto facilities = build_facilities(log::LogFilter(), std::nullopt);
  std::vector<std::string> names;
  for (const auto& f : facilities) names.emplace_back(f->name());
  // Compares names, order and count at once, so adding or moving a facility means updating this
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "dialog", "log", "single-instance", "fs", "process",
                                             "updater", "os", "clipboard-manager", "macos-permissions", "opener",
                                             "store", "global-shortcut", "autostart"}));
}

TEST(Facilities, TheLogMakesItsFolderAndTheDataFolderOwnerOnly) {
  test_support::TempDir dir;
  const auto data = dir.path() / "share" / "com.quillora.desktop";
  paths::set_overrides({.app_data = data, .app_log = std::nullopt, .resources = std::nullopt});
  // With 022 a folder made with the usual 0777 would end up 0755, so finding 0700 below shows that
  // the mode does not come from a strict umask.
  const mode_t old_umask = ::umask(022);
  auto app = *framework::AppBuilder({.use_default_main_context = false}).build({"com.quillora.test", "Quillora"});
  auto facilities = build_facilities(log::LogFilter(), std::nullopt);
  // Index 2 relies on the fixed order checked above; the name check stops the test if the log has
  // moved.
  auto& logging = *facilities.at(2);
  ASSERT_EQ(logging.name(), "log");
  ASSERT_TRUE(logging.start(*app));
  logging.stop(*app);
  ::umask(old_umask);
  paths::set_overrides({});
  for (const auto& folder : {data, data / "logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so any of these
    // would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_TRUE(std::filesystem::exists(data / "logs" / "quillora.log"));
}

}  // namespace
}  // namespace quillora::shell
