/*
 * Runs the built program as a child process and checks its exit status, both output streams and
 * the files it leaves behind. Everything the child depends on is prepared first: a stored token, a
 * local HTTP server standing in for the provider, a history database and an empty working
 * directory. The child reaches them through environment variables. After the runs, the written
 * report and the requests recorded by the server show that the prepared data was really used.
 */
#include <fstream>
#include <regex>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "history/history_manager.h"
#include "platform/credential_store.h"
#include "platform/secret_service_session.h"
#include "settings/secure_store.h"
#include "test_support/local_http_server.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace quillora {
namespace {

using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The real program with each evaluation option, no display, a private Secret Service
// holding the sign-in token and a local provider.
TEST(EvaluationProgram, EachOptionEndsWithItsOutcomeLine) {
  std::string error;
  auto* session = testing::SecretServiceSession::get(&error);
  ASSERT_NE(session, nullptr) << error;
  auto store = platform::make_os_credential_store();
  // The token has to be stored before the first run; the last check looks for it in the
  // Authorization header of the requests.
  ASSERT_TRUE(store->write_secret(settings::kCredentialService, settings::kAuthTokenEntry, "program-token"));

  // A GET receives the model list, a body naming the invalid model receives a 404, and other
  // requests receive a fixed completion. The model id and the error body reappear in the cloud
  // sanity output, and the completion text in the probe report, so they must be changed together.
  test_support::LocalHttpServer provider([](const HttpRequestSeen& request, HttpConnection& connection) {
    if (request.method == "GET") {
      test_support::respond(connection, 200, {}, R"({"data":[{"id":"m1"}]})");
    } else if (request.body.find("totally-invalid") != std::string::npos) {
      test_support::respond(connection, 404, {}, "{\"error\":\"no such model\"}");
    } else {
      test_support::respond(connection, 200, {},
                            Json{{"choices", {{{"message", {{"content", "Texte revu."}}}}}}}.dump());
    }
  });

  test_support::TempDir home;
  const auto data = home.path() / "data";
  {
    // Creating the manager sets up the database that the INSERT needs. The directory lies under
    // the same data path that the child receives as XDG_DATA_HOME, and the enclosing block closes
    // both handles before the program starts.
    auto history = history::HistoryManager::create(
        history::HistoryManagerDeps{data / "com.quillora.desktop", nullptr, nullptr, nullptr});
    ASSERT_TRUE(history) << history.error().message;
    SQLite::Database db((*history)->db_path().string(), SQLite::OPEN_READWRITE);
    // As the first row of a new table it is the entry the probe asks for as id 1; id 7 stays
    // unknown. Its action key 1 is expected again in the report.
    db.exec("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
            "post_processed_text, post_process_prompt, post_process_action_key) VALUES ('f.wav', 1, 0, 'T', 'texte', "
            "NULL, 'Corrige.', 1)");
  }
  const auto work = home.path() / "work";
  std::filesystem::create_directories(work);
  const auto before = std::filesystem::current_path();
  // The report path is relative, so the child must start in an empty directory for the file count
  // below to mean anything.
  std::filesystem::current_path(work);

  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"XDG_DATA_HOME", data.string()},
                                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"DBUS_SESSION_BUS_ADDRESS", session->bus_address()},
                                         {"QUILLORA_BENCH_BASE_URL", provider.origin() + "/v1"}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Being a pattern, this needs its brackets and braces escaped, and it has to match the entire
    // output; an empty pattern accepts only empty output. It allows for the date and time in the
    // report name. The error text is compared literally.
    std::string out;  // a regular expression
    std::string err;
  } cases[] = {
      {"benchmark with the built-in actions", {"--postprocess-benchmark"}, 1, "",
       "Post-process benchmark failed: Post-process action 'Corriger' not found\n"},
      {"cloud sanity", {"--postprocess-cloud-sanity"}, 0,
       "provider=quillora-cloud\nmodels=\\[\"m1\"\\]\ninvalid_model_status=404 Not Found\ninvalid_model_body=\\{\"error\":\"no "
       "such model\"\\}\n",
       ""},
      {"history probe", {"--postprocess-probe-history-id", "1"}, 0,
       "Post-process probe report written to evals/postprocess/postprocess-probe-history-1-[0-9]{8}-[0-9]{6}\\.json\n", ""},
      {"history probe, unknown id", {"--postprocess-probe-history-id", "7"}, 1, "",
       "Post-process probe failed: Failed to load history entry 7: Query returned no rows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{QUILLORA_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = test_support::run_program(argv, env);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
    if (entry.is_regular_file()) written.push_back(std::filesystem::relative(entry.path(), work).string());
  // Of the four runs only the successful probe may leave a file; the failed ones and the cloud
  // sanity check must not.
  ASSERT_EQ(written.size(), 1u) << "only the probe report";
  EXPECT_THAT(written[0], ::testing::StartsWith("evals/postprocess/postprocess-probe-history-1-"));
  auto report = Json::parse(std::ifstream(work / written[0]));
  EXPECT_EQ(report["baseline_output"], "Texte revu.");
  EXPECT_EQ(report["post_process_action_key"], 1);
  auto requests = provider.requests();
  // Without this check the loop below would pass on an empty list and prove nothing about the
  // token.
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer program-token");
  // The working directory belongs to the whole process, so it is put back for whatever runs next.
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace quillora
