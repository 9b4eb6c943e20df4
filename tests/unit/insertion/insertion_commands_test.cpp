/*
 * Calls the app-context commands by name, as the front end would, and checks their JSON replies
 * and what they leave behind. The fixture builds the command table, a handler over it and an app
 * that manages the app-context state and the settings store. Tests send a body through call() and
 * compare the reply, or look at state_ and store_ directly, since the commands work on those same
 * objects. A test may call build() again to swap the handler, store and app while state_ and the
 * temporary folder stay.
 */
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "insertion/app_context_state.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/command_call.h"
#include "test_support/temp_dir.h"

namespace quillora::commands {
namespace {

class InsertionCommandsTest : public ::testing::Test {
 protected:
  // Takes the settings path as a parameter so that a test can rebuild everything over a path that
  // cannot be written. state_ is handed to the new app as the same object, so overrides and recent
  // apps would survive a rebuild.
  void build(std::filesystem::path settings_file) {
    auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<insertion::AppContextState>(state_);
    store_ = std::make_shared<settings::SettingsStore>(settings_file, std::make_shared<platform::FakeCredentialStore>());
    builder.manage<settings::SettingsStore>(store_);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }
  void SetUp() override { build(dir_.path() / "settings_store.json"); }

  // Returns success and value as a pair so that one comparison covers both. A command that has
  // nothing to return compares equal to Json(), which is null.
  std::pair<bool, Json> call(const std::string& name, Json body = Json::object()) {
    auto [success, value] = test_support::call_command(handler_, app_, name, std::move(body), nullptr);
    return {success, Json(value)};
  }

  test_support::TempDir dir_;
  std::shared_ptr<insertion::AppContextState> state_ = std::make_shared<insertion::AppContextState>();
  std::shared_ptr<settings::SettingsStore> store_;
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

TEST_F(InsertionCommandsTest, OverridesRoundTrip) {
  EXPECT_EQ(call("list_app_context_overrides"), std::make_pair(true, Json::array()));
  // The name goes in with spaces and capitals and is listed as "notion.exe": it is trimmed and
  // lower-cased before it is stored.
  EXPECT_EQ(call("set_app_context_override", {{"processName", " Notion.EXE "}, {"category", "code"}}),
            std::make_pair(true, Json()));
  EXPECT_EQ(call("list_app_context_overrides"),
            std::make_pair(true, Json::parse(R"([{"process_name":"notion.exe","category":"code"}])")));
  // Categories, unlike process names, are matched by exact case: "code" was accepted above and
  // "Code" is refused.
  auto refused = call("set_app_context_override", {{"processName", "x"}, {"category", "Code"}});
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.get<std::string>().find("unknown variant `Code`"), std::string::npos) << refused.second;
  // The refused call must not have stored "x", so "notion.exe" is still the single entry.
  EXPECT_EQ(state_->list_overrides().size(), 1u);
  // Removing a name that has no override succeeds, so a caller need not check first. The next call
  // shows that removal ignores case just as setting does.
  EXPECT_EQ(call("remove_app_context_override", {{"processName", "absent"}}), std::make_pair(true, Json()));
  EXPECT_EQ(call("remove_app_context_override", {{"processName", "NOTION.exe"}}), std::make_pair(true, Json()));
  EXPECT_TRUE(state_->list_overrides().empty());
}

TEST_F(InsertionCommandsTest, RecentApps) {
  // The language and the category are both pushed, but the expected reply has four keys and no
  // language among them.
  state_->push_recent({"code", "main.rs", context::AppContextCategory::code, context::CodeLanguage::rust, 7});
  EXPECT_EQ(call("get_recent_apps"),
            std::make_pair(true, Json::parse(R"([{"process_name":"code","window_title":"main.rs","category":"code",
                                                  "detected_at_ms":7}])")));
}

TEST_F(InsertionCommandsTest, EnabledSettingIsSavedAndAFailedSaveReported) {
  EXPECT_EQ(call("set_app_context_enabled", {{"enabled", false}}), std::make_pair(true, Json()));
  EXPECT_FALSE(store_->get_settings().app_context_enabled);
  // A settings file whose folder is a file cannot be saved.
  std::ofstream(dir_.path() / "not_a_folder") << "x";
  // The parent of this path is now an ordinary file, so no folder can be made there. The rebuilt
  // store must let the command report the failed save instead of answering with success.
  build(dir_.path() / "not_a_folder" / "settings_store.json");
  EXPECT_FALSE(call("set_app_context_enabled", {{"enabled", true}}).first);
}

}  // namespace
}  // namespace quillora::commands
