/*
 * Sends history commands by name through the invoke handler and checks each answer as a pair of
 * success flag and JSON value. The handler works on an app that manages the fixture's settings
 * store and the test's own history manager, so a test can put rows straight into the database, run
 * a command and read the outcome back through manager_ or store_. A refused command answers with
 * its message as a bare JSON string. The last test leaves the commands aside and runs the
 * post-processing function itself with a scripted processor.
 */
#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "history/history_export.h"
#include "history/history_names.h"
#include "history/post_process.h"
#include "history_fixture.h"
#include "test_support/command_call.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;
using Answer = std::pair<bool, Json>;

Answer ok_null() { return {true, Json()}; }
Answer error(std::string text) { return {false, Json(std::move(text))}; }

class HistoryCommandsTest : public HistoryFixture {
 protected:
  // The manager comes first because the app is given it. A failed ASSERT here keeps googletest
  // from running the test body, so the bodies use manager_ and app_ unchecked.
  void SetUp() override {
    manager_ = make_manager();
    auto table = commands::build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = commands::make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<settings::SettingsStore>(store_);
    builder.manage<HistoryManager>(manager_);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }

  Answer call(const std::string& name, Json body = Json::object()) {
    auto [success, value] = test_support::call_command(handler_, app_, name, std::move(body), &tasks_);
    return {success, Json(value)};
  }

  std::shared_ptr<HistoryManager> manager_;
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

// The export answers the format asked for, or refuses it: a name it cannot write never
// comes back as plain text.
TEST_F(HistoryCommandsTest, ExportAnswersTheFormatAskedForOrRefusesIt) {
  // One row is needed: an empty history gives "[]" as JSON and nothing at all as text, so the
  // starts below would not match.
  insert_row("", kNow, false, "hello");
  const std::pair<const char*, const char*> written[] = {
      {"md", "# Quillora"}, {"json", "[\n  {"}, {"csv", "id,timestamp"}, {"txt", "["}};
  for (const auto& [format, start] : written) {
    auto answer = call("export_history_entries", {{"format", format}});
    ASSERT_TRUE(answer.first) << format << ": " << answer.second;
    EXPECT_TRUE(answer.second.get<std::string>().starts_with(start)) << format << ": " << answer.second;
  }
  for (const char* format : {"pdf", "docx", ""}) {
    EXPECT_EQ(call("export_history_entries", {{"format", format}}), error(std::string(kUnsupportedHistoryFormat)))
        << format;
  }
}

TEST_F(HistoryCommandsTest, BrowseToggleAndDelete) {
  for (int i = 0; i < 3; ++i) insert_row("", kNow - 3 + i, false, std::to_string(i));
  auto all = call("get_history_entries");
  ASSERT_TRUE(all.first) << all.second;
  ASSERT_EQ(all.second.size(), 3u);
  EXPECT_EQ(all.second[0]["transcription_text"], "2");

  // A page is an array of two: the entries, then whether more follow. Two of three rows are taken,
  // so the second element is true.
  auto page = call("get_history_entries_paginated", {{"limit", 2}, {"offset", 0}});
  ASSERT_TRUE(page.first) << page.second;
  EXPECT_EQ(page.second[0].size(), 2u);
  EXPECT_EQ(page.second[1], true);
  // A negative limit must be refused, since the manager counts in unsigned numbers and -1 turned
  // into one would ask for everything.
  EXPECT_FALSE(call("get_history_entries_paginated", {{"limit", -1}, {"offset", 0}}).first);

  EXPECT_EQ(call("toggle_history_entry_saved", {{"id", 1}}), ok_null());
  EXPECT_TRUE((*manager_->get_entry_by_id(1))->saved);
  EXPECT_EQ(call("toggle_history_entry_saved", {{"id", 77}}), error("Query returned no rows"));

  const std::string rec = manager_->recordings_dir().string();
  struct PathCase {
    const char* name;
    Answer answer;
  };
  const PathCase paths[] = {
      {"quillora-1.wav", {true, Json(rec + "/quillora-1.wav")}},
      {"", error("Recording file name cannot be empty")},
      {"../x.wav", error("Recording file name contains invalid path components")},
      {"C:x.wav", error("Recording file name contains invalid path components")},
      {"\\x.wav", error("Recording file name contains invalid path components")},
      {"sub/x.wav", error("Recording file name contains invalid path components")},
  };
  for (const auto& c : paths) EXPECT_EQ(call("get_audio_file_path", {{"fileName", c.name}}), c.answer) << c.name;

  EXPECT_EQ(call("delete_history_entry", {{"id", 2}}), ok_null());
  EXPECT_EQ(call("delete_history_entry", {{"id", 99}}), error("Query returned no rows"));
  EXPECT_EQ(call("clear_all_history"), ok_null());
  EXPECT_TRUE(manager_->list_entries()->empty());
  // The toggle, the delete and the clear report once each; the calls refused for ids 77 and 99
  // report nothing.
  EXPECT_EQ(updates(), 3u);
}

TEST_F(HistoryCommandsTest, RetentionPeriodIsStoredThenApplied) {
  set_settings(false, settings::RecordingRetentionPeriod::Days3);
  // The limit is 7776000 seconds, or 90 days; these two rows lie one second past it and one second
  // inside it.
  insert_row("", kNow - 7776000 - 1, false, "old");
  insert_row("", kNow - 7776000 + 1, false, "young");
  // Both rows are far older than the three days in force, so their survival shows that a refused
  // period starts no cleanup.
  EXPECT_EQ(call("update_recording_retention_period", {{"period", "Weeks2"}}),
            error("Invalid retention period: Weeks2"));
  EXPECT_EQ(store_->get_settings().recording_retention_period, settings::RecordingRetentionPeriod::Days3);
  EXPECT_EQ(manager_->list_entries()->size(), 2u);

  // The name "never" is stored as PreserveLimit, which still drops what is older than 90 days, so
  // one row goes.
  EXPECT_EQ(call("update_recording_retention_period", {{"period", "never"}}), ok_null());
  EXPECT_EQ(store_->get_settings().recording_retention_period, settings::RecordingRetentionPeriod::PreserveLimit);
  auto left = manager_->list_entries();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].transcription_text, "young");
  // Rows removed by retention send no history update event.
  EXPECT_EQ(updates(), 0u);

  // A settings save that fails is the command's error.
  fs::remove(dir_.path() / "settings_store.json");
  // A folder with something in it now stands at the settings file's path, so a file can be neither
  // written there nor renamed over it.
  fs::create_directories(dir_.path() / "settings_store.json" / "blocker");
  auto failed = call("update_recording_retention_period", {{"period", "days3"}});
  EXPECT_FALSE(failed.first);
}

TEST_F(HistoryCommandsTest, EditAndPostProcessColumns) {
  SavedTranscription saved;
  saved.transcription_text = "   ";
  saved.model_name = "M";
  saved.confidence_payload = transcription::TranscriptionConfidencePayload{"e", 0.5f, true, {}};
  ASSERT_TRUE(manager_->insert_entry("", kNow, "t", saved));

  const int key = store_->get_settings().post_process_actions.at(0).key;
  struct Case {
    int64_t id;
    int key;
    const char* answer;
  };
  // The action is looked up before the text is judged: entry 1 is blank in the second case too,
  // yet the answer there is ACTION_NOT_FOUND.
  const Case cases[] = {{42, key, "HISTORY_ENTRY_NOT_FOUND"}, {1, 250, "ACTION_NOT_FOUND"}, {1, key, "EMPTY_HISTORY_ENTRY"}};
  for (const auto& c : cases)
    EXPECT_EQ(call("apply_history_post_process_action", {{"id", c.id}, {"actionKey", c.key}}), error(c.answer));

  EXPECT_EQ(call("update_history_entry_text", {{"id", 1}, {"newText", "edited"}}), ok_null());
  auto entry = *manager_->get_entry_by_id(1);
  EXPECT_EQ(entry->transcription_text, "edited");
  EXPECT_FALSE(entry->model_name);
  EXPECT_FALSE(entry->confidence_payload);
  // No provider is configured in the default settings: the language-model layer answers nothing.
  EXPECT_EQ(call("apply_history_post_process_action", {{"id", 1}, {"actionKey", key}}), error("NO_AI_MODEL_CONFIGURED"));
  // Clearing is no error when there is nothing to clear, not even for an id no entry has; toggle
  // and delete refuse such an id.
  EXPECT_EQ(call("clear_history_post_process_action", {{"id", 1}}), ok_null());
  EXPECT_EQ(call("clear_history_post_process_action", {{"id", 99}}), ok_null());
}

// A processor that answers what it was told to.
class ScriptedProcessor final : public PostProcessor {
 public:
  explicit ScriptedProcessor(std::optional<std::string> out) : out_(std::move(out)) {}
  std::optional<std::string> process(const settings::AppSettings&, std::string_view text,
                                     const settings::PostProcessAction& action) override {
    // Keeps what the last call received, text and prompt joined by a bar, so a test can check what
    // reached the processor.
    seen = std::string(text) + "|" + action.prompt;
    return out_;
  }
  std::string seen;

 private:
  std::optional<std::string> out_;
};

TEST_F(HistoryCommandsTest, PostProcessResultsAreTrimmedStoredAndCleared) {
  SavedTranscription saved;
  saved.transcription_text = "  hello  ";
  ASSERT_TRUE(manager_->insert_entry("", kNow, "t", saved));
  // The action below refers into this copy of the settings, so the copy has to live as long as the
  // action is used.
  const auto settings = store_->get_settings();
  const auto& action = settings.post_process_actions.at(0);

  // An answer of only white space is treated like no answer, with the same error as a missing
  // model. The processor was still called, and with the trimmed text.
  ScriptedProcessor blank("  \n");
  auto refused = apply_post_process_action(*manager_, settings, 1, action.key, &blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "NO_AI_MODEL_CONFIGURED");
  EXPECT_EQ(blank.seen, "hello|" + action.prompt);
  EXPECT_FALSE(apply_post_process_action(*manager_, settings, 1, action.key, nullptr));

  ScriptedProcessor first(" one "), second("two");
  ASSERT_TRUE(apply_post_process_action(*manager_, settings, 1, action.key, &first));
  auto result = apply_post_process_action(*manager_, settings, 1, action.key, &second);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "two");
  auto entry = *manager_->get_entry_by_id(1);
  EXPECT_EQ(entry->post_processed_text, "two");
  EXPECT_EQ(entry->post_process_prompt, action.prompt);
  EXPECT_EQ(entry->post_process_action_key, action.key);
  ASSERT_TRUE(manager_->clear_post_processed_text(1));
  // An entry read earlier is a copy and does not follow the database, so it is read again. The
  // result, its prompt and its action key are cleared together.
  entry = *manager_->get_entry_by_id(1);
  EXPECT_FALSE(entry->post_processed_text || entry->post_process_prompt || entry->post_process_action_key);
}

}  // namespace
}  // namespace quillora::history
