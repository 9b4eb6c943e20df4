/*
 * Runs the benchmark, the cloud sanity probe and the history probe end to end with replaceable
 * parts. The runs take their services from TestServices, which also hands back the progress lines
 * and pauses, and then either swap in a ScriptedChat or point the base URL at a local HTTP server.
 * with_benchmark_actions adds the actions that the benchmark modes look up and the default
 * settings lack. InTempDir moves the process into a fresh folder so that relative report paths
 * land there, and HistoryDb supplies a real database file. Smaller tests cover the prompt
 * builders, the retry rule and comma lists.
 */
#include <deque>
#include <fstream>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "eval/bench_config.h"
#include "eval/metrics.h"
#include "eval/postprocess_benchmark.h"
#include "eval_test_support.h"
#include "history/history_manager.h"
#include "llm/prompts.h"
#include "llm/provider_models.h"
#include "settings/defaults.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"

namespace quillora::eval {
namespace {

using std::chrono::milliseconds;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TestServices;

// Expected wait between a rate-limited answer and the next request.
constexpr milliseconds kRetryPause{8000};
// Expected wait after a call that did not fail, even when it brought no text.
constexpr milliseconds kSuccessPause{4000};

// Binary mode keeps the bytes as written, which the exact layout checks need. A file that cannot
// be opened reads as an empty string, so a missing report shows up as a failed comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the test body inside a fresh working folder (reports go under it by default).
class InTempDir {
 public:
  // before_ is filled in the initialiser list, ahead of the body that changes the folder, so it
  // holds the old location. The current folder belongs to the whole process, so two of these must
  // not be active on different threads.
  InTempDir() : before_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // Members are destroyed after this body, so the process has already left the folder when dir_
  // goes away.
  ~InTempDir() { std::filesystem::current_path(before_); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
  std::filesystem::path before_;
};

// Fields other than these three keep their defaults.
settings::PostProcessAction action(uint8_t key, std::string name, std::string prompt) {
  settings::PostProcessAction a;
  a.key = key;
  a.name = std::move(name);
  a.prompt = std::move(prompt);
  return a;
}

// The default record with the four actions the benchmark modes name.
settings::AppSettings benchmark_settings() {
  auto s = settings::build_default_settings();
  // The last entry repeats key 1 and the name Corriger with another prompt, so a lookup that took
  // the last match would show up in the prompts. The first entry carries a placeholder that the
  // runs are expected to strip.
  s.post_process_actions = {action(1, "Corriger", "Corrige le texte. ${output}"),
                            action(2, "Note candidat", "Fais une note ATS."),
                            action(3, "Email candidat", "R\u00e9dige un email."),
                            action(4, "R\u00e9sum\u00e9 client", "R\u00e9sume pour le client."),
                            action(1, "Corriger", "Second of the name.")};
  return s;
}

settings::PostProcessProvider provider(std::string id, std::string base_url) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.base_url = std::move(base_url);
  return p;
}

// Fixes the prompt texts by length and the builders by their exact output.
TEST(PromptProfiles, FixedTextsAndBuilders) {
  // The lengths are in bytes and act as a cheap guard: an edit that changes the length of a fixed
  // text fails here first.
  EXPECT_EQ(baseline_preamble().size(), 492u);
  EXPECT_EQ(baseline_constraints().size(), 253u);
  EXPECT_EQ(llm::post_processor_base().size(), 937u);
  EXPECT_EQ(hidden_reordered_rules().size(), 691u);
  EXPECT_EQ(llm::fidelity_block().size(), 1462u);
  // The ends of the fixed texts matter because the builders join them directly: the instruction
  // goes on the line below this label, and the rules bring their own blank line to follow the
  // task.
  EXPECT_TRUE(baseline_preamble().ends_with("\n\nINSTRUCTION:"));
  EXPECT_TRUE(hidden_reordered_rules().starts_with("\n\nYou are Quillora's conservative dictation editor.\n"));

  // Copied into std::string so that they can be joined with + in the table.
  const std::string preamble(baseline_preamble()), rules(hidden_reordered_rules());
  const std::string fidelity(llm::fidelity_block()), header(llm::post_processor_base());
  // A blank instruction becomes a fixed return-as-is line in the baseline and hidden prompts,
  // while the hardened prompt drops its task section. The hardened builder strips the output
  // placeholder, so an instruction holding nothing else counts as blank, but the baseline builder
  // keeps it. One row spells out the constraints in full, so the wording is checked as well as the
  // length.
  const struct {
    const char* name;
    std::string built;
    std::string expected;
  } cases[] = {
      {"baseline, none", build_baseline_prompt(std::nullopt), preamble + "\nReturn the text as-is."},
      {"baseline, blank", build_baseline_prompt(" \n "), preamble + "\nReturn the text as-is."},
      {"baseline, trimmed", build_baseline_prompt("  R\u00e9sume  "),
       preamble + "\nR\u00e9sume\nCONSTRAINTS:\n- Do not invent facts, names, numbers, dates, or details not present in "
                  "the original.\n- Do not change who does what, salaries, locations, tools, or intentions unless the "
                  "instruction requires it.\n- Return only the result text, nothing else."},
      {"baseline keeps a placeholder", build_baseline_prompt("A ${output}"),
       preamble + "\nA ${output}" + std::string(baseline_constraints())},
      {"hidden, blank", build_hidden_reordered_prompt(""), "TASK:\nReturn the text as-is." + rules},
      {"hidden", build_hidden_reordered_prompt(" Corrige le texte. "), "TASK:\nCorrige le texte." + rules},
      {"hardened, blank", build_hardened_prompt(" ${output} "), header + "\n\n" + fidelity},
      {"hardened", build_hardened_prompt("Corrige le texte. ${output}"),
       header + "\n\n" + fidelity + "\n\nTASK INSTRUCTION:\nCorrige le texte."},
      {"constraints block is the action prompt", build_constraints_block("Fais une note"),
       llm::build_action_system_prompt(std::string("Fais une note"))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// A chat peer that answers from a script, one outcome per request, recording prompts.
struct ScriptedChat {
  // Held through shared pointers because call() copies the whole object: the copy then takes from
  // the same queue and writes to the same records that the test reads.
  std::shared_ptr<std::deque<llm::ChatResult>> script = std::make_shared<std::deque<llm::ChatResult>>();
  std::shared_ptr<std::vector<std::string>> prompts = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> inputs = std::make_shared<std::vector<std::string>>();
  // Answers a request once the script is used up. It is a plain value copied by call(), so a test
  // that wants another fallback must set it before calling call(). Status 500 is not retried, so
  // an unscripted request costs a single attempt.
  llm::ChatResult fallback = tl::unexpected(llm::ChatError{"API request failed with status 500 Internal Server Error: x", 500});

  ChatCall call() const {
    // Captures a copy of the object, so the callable may outlive the ScriptedChat it came from.
    // Provider, key and model are ignored; only prompt and input are recorded.
    return [*this](const settings::PostProcessProvider&, const std::string&, const std::string&, const std::string& input,
                   const std::string& prompt) {
      prompts->push_back(prompt);
      inputs->push_back(input);
      if (script->empty()) return fallback;
      auto next = script->front();
      script->pop_front();
      return next;
    };
  }
};

// Carries no status code, so code under test that gets this error has only the text to go by.
llm::ChatResult error(std::string text) { return tl::unexpected(llm::ChatError{std::move(text), std::nullopt}); }
// A result has three outcomes: an error, a text, or success with nullopt, which means that no text
// came back.
llm::ChatResult reply(std::string text) { return std::optional<std::string>(std::move(text)); }

// Feeds scripted answers to the retry loop and compares the outcome, the number of requests and
// the exact list of pauses.
TEST(RateLimitRetry, RetriesOnlyRateLimitsAndPausesAfterSuccess) {
  const std::string limited = "API request failed with status 429 Too Many Requests: slow down";
  // The rate limit rows differ in wording and letter case and carry no status code, so the match
  // is on the text. A quota message and a 500 end the call at once, without a pause. In the last
  // row the sixth limited answer is returned as the error: six requests have only five pauses
  // between them, and the seventh scripted reply stays unused.
  const struct {
    const char* name;
    std::vector<llm::ChatResult> script;
    size_t requests;
    std::vector<milliseconds> pauses;
    LlmOutcome outcome;
  } cases[] = {
      {"three kinds of rate limit, then a reply",
       {error(limited), error("Rate Limit exceeded"), error("x RATE_LIMIT y"), reply("ok")},
       4,
       {kRetryPause, kRetryPause, kRetryPause, kSuccessPause},
       std::optional<std::string>("ok")},
      {"no output pauses too", {llm::ChatResult(std::nullopt)}, 1, {kSuccessPause}, std::optional<std::string>()},
      {"status 500 is returned at once", {error("API request failed with status 500 Internal Server Error: boom")}, 1,
       {}, tl::unexpected(std::string("API request failed with status 500 Internal Server Error: boom"))},
      {"quota is not a rate limit", {error("quota exceeded")}, 1, {}, tl::unexpected(std::string("quota exceeded"))},
      {"six requests at most",
       {error(limited + " 1"), error(limited + " 2"), error(limited + " 3"), error(limited + " 4"), error(limited + " 5"),
        error(limited + " 6"), reply("late")},
       6,
       {kRetryPause, kRetryPause, kRetryPause, kRetryPause, kRetryPause},
       tl::unexpected(limited + " 6")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServices t;
    ScriptedChat chat;
    chat.script->assign(c.script.begin(), c.script.end());
    auto services = t.services();
    services.chat = chat.call();
    auto outcome = call_llm_with_rate_limit_retry("P", provider("p", "https://x"), "k", "m", "I", services);
    EXPECT_EQ(outcome, c.outcome);
    // The chat records one prompt per request, so this size is the request count.
    EXPECT_EQ(chat.prompts->size(), c.requests);
    EXPECT_EQ(*t.pauses, c.pauses);
    // A retry must send the same prompt and input again.
    EXPECT_THAT(*chat.prompts, ::testing::Each(std::string("P")));
    EXPECT_THAT(*chat.inputs, ::testing::Each(std::string("I")));
  }
}

// Takes known ids only, since the result is unwrapped without a check. An empty list gives the
// whole built-in set.
std::vector<BenchmarkCase> cases_named(std::vector<std::string> ids) { return *select_benchmark_cases(ids); }

// The default settings have no action named Corriger. The run must stop with that error before it
// prints a progress line or sends a request.
TEST(CaseRunner, BuiltInActionsEndTheRunAtTheFirstAttempt) {
  TestServices t;
  ScriptedChat chat;
  auto services = t.services();
  services.chat = chat.call();
  auto report = run_model_benchmark("k", "m", cases_named({}), settings::build_default_settings(),
                                    provider("p", "https://x"), services);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "Post-process action 'Corriger' not found");
  EXPECT_THAT(*t.lines, IsEmpty());
  EXPECT_THAT(*chat.prompts, IsEmpty());
}

// One case gives 3 profiles x 4 modes = 12 attempts. A failed attempt is recorded and the run goes
// on, so the report still succeeds with 12 failures and no outputs.
TEST(CaseRunner, AlwaysFailingModelAndNoCases) {
  TestServices t;
  ScriptedChat chat;
  auto services = t.services();
  services.chat = chat.call();
  auto report = run_model_benchmark("k", "m", cases_named({"mathis_nodejs"}), benchmark_settings(),
                                    provider("p", "https://x"), services);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->output_count, 0u);
  EXPECT_EQ(report->attempted_count, 12u);
  ASSERT_EQ(report->failures.size(), 12u);
  // The profile changes slowest and the mode fastest: attempt 5 has profile 5 / 4 = 1 and mode 5 %
  // 4 = 1.
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(report->failures[i].profile, kPromptProfiles[i / 4]);
    EXPECT_EQ(report->failures[i].mode, kBenchmarkModes[i % 4]);
    EXPECT_EQ(report->failures[i].error, "API request failed with status 500 Internal Server Error: x");
  }
  ASSERT_EQ(t.lines->size(), 12u);
  // Progress counts from 1 and writes names such as HiddenReordered, unlike the lowercase forms
  // with underscores used in the report JSON.
  EXPECT_EQ(t.lines->front(), "[1/12] model=m profile=Baseline case=mathis_nodejs mode=Correction");
  EXPECT_EQ(t.lines->back(), "[12/12] model=m profile=HiddenReordered case=mathis_nodejs mode=RecruiterSummary");
  ASSERT_EQ(report->summaries.size(), 3u);
  EXPECT_EQ(report->summaries[2].profile, PromptProfile::hidden_reordered);

  // Here an empty case list means no work, whereas an empty id list given to
  // select_benchmark_cases means the full set. The three summaries and the target of 50 are
  // present even so.
  auto none = run_model_benchmark("k", "m", {}, benchmark_settings(), provider("p", "https://x"), services);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->attempted_count + none->output_count + none->runs.size() + none->failures.size(), 0u);
  EXPECT_EQ(none->target_output_count, 50u);
  EXPECT_EQ(none->summaries.size(), 3u);
}

TEST(CaseRunner, OutputsAreCleanedScoredAndEmptyRepliesRecorded) {
  TestServices t;
  ScriptedChat chat;
  // The first answer has zero-width spaces around plain ones. Cleaning removes the former and
  // keeps the latter, hence the expected text with a space at each end. The second answer has no
  // text and falls on the second mode.
  chat.script->assign({reply("\u200b Bonjour \u200b"), llm::ChatResult(std::nullopt)});
  // Set before call(), which copies it.
  chat.fallback = reply("Bonjour");
  auto services = t.services();
  services.chat = chat.call();
  const auto cases = cases_named({"yaelle_base"});
  auto report = run_model_benchmark("k", "m", cases, benchmark_settings(), provider("prov", "https://x"), services);
  ASSERT_TRUE(report);
  // 12 attempts less the one empty reply.
  ASSERT_EQ(report->runs.size(), 11u);
  EXPECT_EQ(report->runs[0].output, " Bonjour ");
  // The score must be computed from the cleaned text, not from the raw reply.
  EXPECT_EQ(report->runs[0].score, evaluate_benchmark_output(cases[0], BenchmarkMode::correction, " Bonjour ").score);
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].error,
            "Provider 'prov' returned an empty result for case 'yaelle_base' in mode 'AtsNote'");
  // Each attempt ends as either an output or a failure: 11 + 1 = 12.
  EXPECT_EQ(report->output_count + report->failures.size(), report->attempted_count);
  // Adding up the runs per profile shows that no run is dropped from the summaries or counted
  // twice.
  uint64_t summarised = 0;
  for (const auto& s : report->summaries) summarised += s.runs;
  EXPECT_EQ(summarised, 11u);
  // The first "Corriger" in list order, its placeholder removed; the dictation as user text.
  EXPECT_EQ((*chat.prompts)[0], build_baseline_prompt(std::string("Corrige le texte.")));
  // With four modes per profile, index 4 is the first attempt of the second profile, again in
  // correction mode.
  EXPECT_EQ((*chat.prompts)[4], build_constraints_block(std::string("Corrige le texte.")));
  EXPECT_EQ((*chat.inputs)[0], cases[0].input);
}

// Splitting keeps order and repeats. The wide space U+3000 counts as blank too, so a piece holding
// only that is dropped.
TEST(CommaLists, SplitTrimmedWithoutEmptyPieces) {
  EXPECT_THAT(parse_comma_list(std::nullopt), IsEmpty());
  EXPECT_THAT(parse_comma_list(" , ,\u3000,"), IsEmpty());
  EXPECT_THAT(parse_comma_list(" yaelle_base ,, mathis_followup,yaelle_base"),
              ElementsAre("yaelle_base", "mathis_followup", "yaelle_base"));
}

// A chat peer over HTTP answering every chat request with the same text.
struct ChatServer {
  // The reply contains the model name from the request, which lets the tests prove which model
  // each run was sent to.
  LocalHttpServer server{[](const HttpRequestSeen& request, HttpConnection& connection) {
    if (request.target.ends_with("/models")) {
      test_support::respond(connection, 200, {{"Content-Type", "application/json"}}, R"({"data":[{"id":"a"}]})");
      return;
    }
    auto body = Json::parse(request.body);
    std::string content = "Bonjour " + body["model"].get<std::string>() + ", merci";
    test_support::respond(connection, 200, {{"Content-Type", "application/json"}},
                          Json{{"choices", {{{"message", {{"content", content}}}}}}}.dump());
  }};
};

// The env assignment replaces the whole map, so the base URL is the one setting these services
// start with, next to a stored token.
TestServices cloud_services(const std::string& base_url) {
  TestServices t;
  t.env = {{"QUILLORA_BENCH_BASE_URL", base_url}};
  t.put("auth.token", "tok");
  return t;
}

// Wraps the configuration so that it is still read from the environment and then gets the test's
// actions. The lambda keeps its own copy of env because the services parameter is gone when it
// runs.
EvalServices with_benchmark_actions(EvalServices services) {
  auto env = services.env;
  services.configuration = [env]() -> Result<settings::AppSettings> {
    auto config = bench_config_from_env(env);
    // A configuration error passes through untouched, so tests can still see it.
    if (config) config->post_process_actions = benchmark_settings().post_process_actions;
    return config;
  };
  return services;
}

// 7 cases x 3 profiles x 4 modes = 84 attempts, each of them one HTTP request.
TEST(BenchmarkRun, SevenCasesOneModelOneFile) {
  InTempDir cwd;
  ChatServer peer;
  // The trailing slash must not end up doubled in the request path checked below.
  auto t = cloud_services(peer.server.origin() + "/v1/");
  auto path = run_postprocess_benchmark({}, with_benchmark_actions(t.services()));
  ASSERT_TRUE(path) << path.error().message;
  // With no output option the report goes to a default folder under a name that ends in the date
  // and time, which this test expects to be fixed.
  EXPECT_EQ(*path, "evals/postprocess/postprocess-benchmark-20231114-221320.json");
  ASSERT_EQ(t.lines->size(), 84u);
  EXPECT_EQ(t.lines->front(),
            "[1/84] model=llama-3.3-70b-versatile profile=Baseline case=yaelle_base mode=Correction");
  auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 84u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // One success pause per request, the last one included.
  EXPECT_EQ(std::count(t.pauses->begin(), t.pauses->end(), kSuccessPause), 84);
  const std::string text = read_text(cwd.path() / *path);
  // The file ends at the closing brace, without a final newline.
  EXPECT_FALSE(text.ends_with("\n"));
  auto report = Json::parse(text);
  EXPECT_EQ(report["attempted_count"], 84);
  EXPECT_EQ(report["output_count"], 84);
  EXPECT_EQ(report["runs"][0]["output"], "Bonjour llama-3.3-70b-versatile, merci");
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(cwd.path()), {}), 3);  // evals, postprocess, file
}

// The case is listed twice, so each model makes 2 x 3 x 4 = 24 attempts. With one heading per
// model that is 2 x 25 = 50 lines, which puts the second heading at index 25.
TEST(BenchmarkRun, TwoModelsWriteOnlyTheComparison) {
  InTempDir cwd;
  ChatServer peer;
  auto t = cloud_services(peer.server.origin());
  // Spaces around model names are trimmed, and the repeated case id is run twice.
  BenchmarkOptions options{"out/cmp.json", " a , b ", "mathis_followup,mathis_followup"};
  auto path = run_postprocess_benchmark(options, with_benchmark_actions(t.services()));
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "out/cmp.json");
  ASSERT_EQ(t.lines->size(), 50u);
  EXPECT_EQ((*t.lines)[0], "=== Benchmark model: a ===");
  // The numbering starts again for each model and does not run on to 48.
  EXPECT_EQ((*t.lines)[1], "[1/24] model=a profile=Baseline case=mathis_followup mode=Correction");
  EXPECT_EQ((*t.lines)[25], "=== Benchmark model: b ===");
  auto comparison = Json::parse(read_text(cwd.path() / "out/cmp.json"));
  EXPECT_EQ(comparison["case_ids"], Json::array({"mathis_followup", "mathis_followup"}));
  EXPECT_EQ(comparison["models"][1]["model"], "b");
  EXPECT_EQ(comparison["models"][1]["runs"][0]["output"], "Bonjour b, merci");
  // The two entries are the folder out and cmp.json, so no report per model was written beside the
  // comparison.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(cwd.path()), {}), 2);
}

// Shares one folder and one server between the rows; each row has its own services.
TEST(BenchmarkRun, FailuresBeforeAndAfterTheRuns) {
  InTempDir cwd;
  ChatServer peer;
  // A regular file where a row needs a parent folder, so creating that folder fails.
  std::ofstream(cwd.path() / "plain-file") << "x";
  std::ofstream(cwd.path() / "existing.json") << "old";
  // Several rows fix the order of the checks. The row without a token also names an unknown case,
  // and the token error has to win. The two provider rows differ only in the base URL: with one
  // set the id is reported as unknown, without one there is no active provider.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool with_token;
    bool with_actions;
    BenchmarkOptions options;
    std::string error;  // empty: success
  } cases[] = {
      {"unknown provider", {{"QUILLORA_BENCH_PROVIDER_ID", "x"}, {"QUILLORA_BENCH_BASE_URL", "https://h"}}, true, true, {},
       "Unknown provider 'x' for benchmark"},
      {"no active provider", {{"QUILLORA_BENCH_PROVIDER_ID", "x"}}, true, true, {},
       "No active post-process provider configured"},
      {"key before cases", {}, false, true, {std::nullopt, std::nullopt, "nope"},
       "No Quillora Cloud auth token found in keyring for benchmark run (No Quillora Cloud auth token found in keyring "
       "for benchmark run)"},
      {"unknown case", {}, true, true, {std::nullopt, "a", "nope"},
       "Unknown benchmark case id(s): nope. Available cases: yaelle_base, yaelle_fillers, yaelle_actor, mathis_nodejs, "
       "mathis_followup, ilona_tools, yaelle_short"},
      {"plain http elsewhere", {{"QUILLORA_BENCH_BASE_URL", "http://example.invalid/v1"}}, true, true, {},
       "Refusing to send credentials to non-HTTPS URL 'http://example.invalid/v1'"},
      {"built-in actions", {}, true, false, {}, "Post-process action 'Corriger' not found"},
      {"parent is a file", {}, true, true, {"plain-file/r.json", std::nullopt, "ilona_tools"},
       "Failed to create benchmark output directory 'plain-file': "},
      {"comparison into a folder", {}, true, true, {"out", "a,b", "ilona_tools"},
       "Failed to write benchmark comparison report 'out': "},
      {"existing file replaced", {}, true, true, {"existing.json", std::nullopt, "ilona_tools"}, ""},
  };
  // This folder has the name of a comparison file in the table, so writing that file fails after
  // both models have run.
  std::filesystem::create_directories(cwd.path() / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServices t;
    t.env = c.env;
    // The local server is used only when a row sets neither variable. Filling in the URL for the
    // row that sets just the provider id would turn it into the other provider row.
    if (!t.env.count("QUILLORA_BENCH_BASE_URL") && !t.env.count("QUILLORA_BENCH_PROVIDER_ID"))
      t.env["QUILLORA_BENCH_BASE_URL"] = peer.server.origin();
    if (c.with_token) t.put("auth.token", "tok");
    auto services = c.with_actions ? with_benchmark_actions(t.services()) : t.services();
    auto outcome = run_postprocess_benchmark(c.options, services);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_THAT(read_text(cwd.path() / *outcome), ::testing::StartsWith("{\n  \"provider_id\": \"quillora-cloud\""));
    } else {
      ASSERT_FALSE(outcome);
      // Only the start is compared, because some messages go on with details from the system.
      EXPECT_THAT(outcome.error().message, ::testing::StartsWith(c.error));
    }
  }
  // The rows that get as far as writing name their own output, and the others must fail without
  // creating the default folder.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "evals"));
}

// The configured model is blank, and passing a model in the options does not make up for it. No
// token is stored either, so the model is checked before the key is looked up.
TEST(BenchmarkRun, NoModelConfiguredEvenWithModelsGiven) {
  TestServices t;
  auto services = t.services();
  services.configuration = []() -> Result<settings::AppSettings> {
    auto config = benchmark_settings();
    config.post_process_models["quillora-cloud"] = " ";
    return config;
  };
  EXPECT_EQ(run_postprocess_benchmark({std::nullopt, "a", std::nullopt}, services).error().message,
            "No model configured for provider 'quillora-cloud'");
}

// A sanity peer: the model list and the chat request answered as the case says.
struct SanityPeer {
  // The table rows fill these fields by position, so their order must not change. The defaults are
  // a working model list and a 404 for the chat request.
  int list_status = 200;
  std::string list_body = R"({"data":[{"id":"a"},{"id":"b"}]})";
  int chat_status = 404;
  // The line breaks and spaces must reach the probe's report as they are, not reformatted.
  std::string chat_body = "{\n  \"error\": {\"message\": \"model not found\"}\n}";
  // When set, the chat request gets no answer.
  bool stall = false;
};

// Uses a real local server per row and checks both the report text and the request that was sent.
TEST(CloudSanity, ReportsWhatTheProviderAnswered) {
  // An error status is a result here, not a failure: a refused model list is noted in the report
  // and the chat request still goes out, and 599 is shown with a placeholder phrase. The probe
  // itself fails only for a key that cannot go into a header and for a request that gets no
  // answer.
  const struct {
    const char* name;
    SanityPeer peer;
    std::string base_suffix;
    std::string key;
    std::string expected;  // with {base}
    bool fails;
  } cases[] = {
      {"404 with a JSON body", {}, "/v1", "tok",
       "provider=quillora-cloud\nmodels=[\"a\",\"b\"]\ninvalid_model_status=404 Not Found\ninvalid_model_body={\n  "
       "\"error\": {\"message\": \"model not found\"}\n}",
       false},
      {"200 and trailing slashes", {200, R"({"data":[]})", 200, "{\"ok\":1}"}, "/v1//", "tok",
       "provider=quillora-cloud\nmodels=[]\ninvalid_model_status=200 OK\ninvalid_model_body={\"ok\":1}", false},
      {"list refused", {401, "no", 599, ""}, "/v1", "tok",
       "provider=quillora-cloud\nmodels=FETCH_MODELS_ERROR: Model list request failed (401 Unauthorized): "
       "no\ninvalid_model_status=599 <unknown status code>\ninvalid_model_body=",
       false},
      {"key with a line feed", {}, "/v1", "to\nk", "Invalid auth header: failed to parse header value", true},
      {"stalled", {200, "[]", 200, "", true}, "/v1", "tok", "Cloud sanity POST failed: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server([&](const HttpRequestSeen& request, HttpConnection& connection) {
      if (request.method == "GET") {
        test_support::respond(connection, c.peer.list_status, {}, c.peer.list_body);
      } else if (c.peer.stall) {
        // Holds the connection until the client gives up. The 5 seconds are well above the 300 ms
        // timeout set below, so the client's limit is the one that ends the wait.
        connection.wait_for_close(std::chrono::seconds(5));
      } else {
        test_support::respond(connection, c.peer.chat_status, {{"Content-Type", "application/json"}}, c.peer.chat_body);
      }
    });
    // One row ends its base URL in two slashes, and its request must still go to the same path as
    // the others.
    auto t = cloud_services(server.origin() + c.base_suffix);
    // Overwrites the token that cloud_services stored.
    t.put("auth.token", c.key);
    auto services = t.services();
    // Uses the real model fetch, so the list request also goes through the local server.
    services.models = [](const settings::PostProcessProvider& p, const std::string& key) {
      return llm::fetch_provider_models(p, key);
    };
    services.sanity_timeout = milliseconds(300);
    auto report = run_cloud_sanity_probe(services);
    if (c.fails) {
      ASSERT_FALSE(report);
      EXPECT_THAT(report.error().message, ::testing::StartsWith(c.expected));
      // The error must not repeat the key.
      EXPECT_THAT(report.error().message, ::testing::Not(HasSubstr("to\nk")));
    } else {
      ASSERT_TRUE(report) << report.error().message;
      EXPECT_EQ(*report, c.expected);
    }
    auto requests = server.requests();
    auto posts = std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "POST"; });
    // The key with a line feed has to be rejected before the chat request is sent, so the server
    // sees no POST for it.
    EXPECT_EQ(posts, c.key == "tok" ? 1 : 0);
    for (const auto& r : requests) {
      if (r.method != "POST") continue;
      EXPECT_EQ(r.target, "/v1/chat/completions");
      EXPECT_EQ(r.header("Authorization"), "Bearer tok");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      // Compares the body byte for byte: keys in alphabetical order, no spaces, and the
      // temperature written as 0.0.
      EXPECT_EQ(r.body,
                R"({"max_tokens":10,"messages":[{"content":"Reply with exactly OK.","role":"system"},{"content":"Say OK","role":"user"}],"model":"totally-invalid-quillora-probe-model","stream":false,"temperature":0.0})");
    }
  }
}

// history.db as the history code creates it, with rows written directly.
struct HistoryDb {
  test_support::TempDir dir;
  std::filesystem::path path;
  // Creating the manager is what makes the database file. Only its path is kept, and add opens its
  // own connection later.
  HistoryDb() {
    auto manager = history::HistoryManager::create(history::HistoryManagerDeps{dir.path(), nullptr, nullptr, nullptr});
    EXPECT_TRUE(manager) << manager.error().message;
    path = (*manager)->db_path();
  }
  // values is spliced in as SQL for the last five columns: title, transcription, processed text,
  // prompt and action key. That lets a row pass NULL, a blob literal or a cast. The returned row
  // id is the history id the probe takes.
  int64_t add(const std::string& values) {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
            "post_processed_text, post_process_prompt, post_process_action_key) VALUES ('f.wav', 1, 0, " +
            values + ")");
    return db.getLastInsertRowid();
  }
};

// Checks which prompt the probe picks for a row, what it sends to the model and what it reports.
TEST(HistoryProbe, PromptChoiceAndReport) {
  InTempDir cwd;
  HistoryDb db;
  const std::string header(llm::post_processor_base()), fidelity(llm::fidelity_block());
  // A stored prompt wins if it is not blank, then the action with the stored key, then the
  // Corriger action. A key, even 9 which no action has, selects the full baseline and constraints
  // prompts. Without one, the baseline is the bare instruction with its placeholder removed, while
  // the report still shows the stored text. Keys -1 and 256 count as no key.
  const struct {
    const char* name;
    std::string row;
    std::string prompt;
    std::string baseline;
    std::string hardened;
  } cases[] = {
      {"stored prompt and key", "'T', 'texte', 'avant', ' Fais ${output} ', 9", "Fais ${output}",
       build_baseline_prompt(std::string("Fais ${output}")), build_constraints_block(std::string("Fais ${output}"))},
      {"stored prompt, no key", "'T', 'texte', NULL, 'Fais ${output}', NULL", "Fais ${output}", "Fais",
       build_hardened_prompt("Fais")},
      {"key of an action", "'T', 'texte', NULL, '  ', 4", "R\u00e9sume pour le client.",
       build_baseline_prompt(std::string("R\u00e9sume pour le client.")),
       build_constraints_block(std::string("R\u00e9sume pour le client."))},
      {"no key", "'T', 'texte', NULL, NULL, NULL", "Corrige le texte.", "Corrige le texte.",
       header + "\n\n" + fidelity + "\n\nTASK INSTRUCTION:\nCorrige le texte."},
      {"key -1", "'T', 'texte', NULL, NULL, -1", "Corrige le texte.", "Corrige le texte.",
       build_hardened_prompt("Corrige le texte.")},
      {"key 256 is not key 0", "'T', 'texte', NULL, NULL, 256", "Corrige le texte.", "Corrige le texte.",
       build_hardened_prompt("Corrige le texte.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = db.add(c.row);
    TestServices t;
    ScriptedChat chat;
    // Unlike the benchmark runs, the probe also trims plain spaces, so the first reply is reported
    // as base.
    chat.script->assign({reply(" \u200bbase "), reply("hard")});
    t.put("auth.token", "secret-token");
    auto services = with_benchmark_actions(t.services());
    // Keeps the earlier function under its own name, so the new one calls that and not itself.
    auto base = services.configuration;
    services.configuration = [base]() {
      auto config = base();
      // Key 0 exists for the row with 256: action keys are uint8_t, and 256 cut to eight bits
      // would be 0 and wrongly pick this prompt.
      config->post_process_actions.insert(config->post_process_actions.begin(), action(0, "Zero", "Zero prompt"));
      return config;
    };
    services.chat = chat.call();
    services.history_db = db.path;
    auto path = run_history_probe({id, std::nullopt}, services);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, "evals/postprocess/postprocess-probe-history-" + std::to_string(id) + "-20231114-221320.json");
    // Exactly two requests, the baseline first.
    EXPECT_THAT(*chat.prompts, ElementsAre(c.baseline, c.hardened));
    EXPECT_THAT(*chat.inputs, ElementsAre("texte", "texte"));
    const std::string text = read_text(*path);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("secret-token")));
    // OrderedJson keeps the order of the file, which the check on the first key depends on.
    auto report = OrderedJson::parse(text);
    EXPECT_EQ(report["prompt"], c.prompt);
    EXPECT_EQ(report["baseline_output"], "base");
    EXPECT_EQ(report["hardened_output"], "hard");
    EXPECT_EQ(report.begin().key(), "history_id");
  }
}

// Covers the whole report text for a row whose optional columns are NULL: the key and the earlier
// output become null instead of being left out.
TEST(HistoryProbe, ReportLayoutWithNulls) {
  InTempDir cwd;
  HistoryDb db;
  const int64_t id = db.add("'Titre \"1\"', 'Bonjour\tl\u2019\u00e9quipe', NULL, NULL, NULL");
  TestServices t;
  ScriptedChat chat;
  chat.script->assign({reply("b"), reply("h")});
  t.put("auth.token", "tok");
  auto services = with_benchmark_actions(t.services());
  services.chat = chat.call();
  services.history_db = db.path;
  // The folders of the given path do not exist yet and must be created.
  auto path = run_history_probe({id, "sub/dir/probe.json"}, services);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "sub/dir/probe.json");
  EXPECT_EQ(read_text(*path), "{\n"
                              "  \"history_id\": " + std::to_string(id) + ",\n"
                              "  \"title\": \"Titre \\\"1\\\"\",\n"
                              "  \"post_process_action_key\": null,\n"
                              "  \"prompt\": \"Corrige le texte.\",\n"
                              "  \"provider_id\": \"quillora-cloud\",\n"
                              "  \"model\": \"llama-3.3-70b-versatile\",\n"
                              "  \"transcription_text\": \"Bonjour\\tl\u2019\u00e9quipe\",\n"
                              "  \"existing_post_processed_text\": null,\n"
                              "  \"baseline_output\": \"b\",\n"
                              "  \"hardened_output\": \"h\"\n"
                              "}");
  // Nobody but the owner may read or write the report. Masking with all leaves just the nine
  // permission bits to compare.
  EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Each row must fail with its own message and leave no report behind.
TEST(HistoryProbe, Failures) {
  InTempDir cwd;
  HistoryDb db;
  const int64_t fine = db.add("'T', 'texte', NULL, NULL, NULL");
  // A blob literal where the title should be text.
  const int64_t blob_title = db.add("X'41', 'texte', NULL, NULL, NULL");
  // SQLite stores text that is not a number as text even in an integer column, so the wrong type
  // only shows when the row is read.
  const int64_t text_key = db.add("'T', 'texte', NULL, NULL, 'cinq'");
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The cast stores the
  // bytes as text without checking them.
  const int64_t bad_utf8 = db.add("'T', CAST(X'C328' AS TEXT), NULL, NULL, NULL");
  // Rows with an empty script must fail before the chat is reached, because a request would get
  // the fallback's 500 error and not match. The last two rows show that a good baseline answer
  // does not save the probe when the second request fails or comes back empty.
  const struct {
    const char* name;
    std::optional<int64_t> id;
    std::filesystem::path db;
    std::vector<llm::ChatResult> script;
    bool with_actions;
    std::string error;
  } cases[] = {
      {"no id", std::nullopt, db.path, {}, true, "Missing history id for post-process probe"},
      {"missing file", fine, db.dir.path() / "none" / "history.db", {}, true,
       "Failed to open history db '" + (db.dir.path() / "none" / "history.db").string() + "': "},
      {"no row", 999, db.path, {}, true, "Failed to load history entry 999: Query returned no rows"},
      {"blob title", blob_title, db.path, {}, true,
       "Failed to load history entry " + std::to_string(blob_title) + ": Invalid column type Blob at index: 1, name: title"},
      {"text key", text_key, db.path, {}, true,
       "Failed to load history entry " + std::to_string(text_key) + ": Invalid column type Text at index: 5"},
      {"invalid UTF-8", bad_utf8, db.path, {}, true, "Failed to load history entry " + std::to_string(bad_utf8) + ": "},
      {"built-in actions", fine, db.path, {}, false, "Post-process action 'Corriger' not found"},
      {"baseline empty", fine, db.path, {llm::ChatResult(std::nullopt)}, true, "Baseline probe returned an empty result"},
      {"hardened fails", fine, db.path, {reply("b"), error("quota exceeded")}, true, "quota exceeded"},
      {"hardened empty", fine, db.path, {reply("b"), llm::ChatResult(std::nullopt)}, true,
       "Hardened probe returned an empty result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServices t;
    ScriptedChat chat;
    chat.script->assign(c.script.begin(), c.script.end());
    t.put("auth.token", "tok");
    auto services = c.with_actions ? with_benchmark_actions(t.services()) : t.services();
    services.chat = chat.call();
    services.history_db = c.db;
    auto outcome = run_history_probe({c.id, std::nullopt}, services);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().message, ::testing::StartsWith(c.error));
  }
  // Opening a missing database must not create it or its folder.
  EXPECT_FALSE(std::filesystem::exists(db.dir.path() / "none"));
  // Holds for the rows that fail after the baseline answer too, so no partial report is written.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "evals"));
}

}  // namespace
}  // namespace quillora::eval
