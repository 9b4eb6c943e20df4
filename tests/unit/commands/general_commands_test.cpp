/*
 * Sends the folder, opener and fixed-answer commands through the real command table and invoke
 * handler, as a window's request would go. The fixture builds a small app around a fake opener and
 * points the data folder at a temporary one, so opening a folder is recorded and nothing appears
 * on the desktop. Since calls carry a window label, the rules on which window may use a command
 * are tested on the same route.
 */
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "commands/general_commands.h"
#include "core/executor.h"
#include "core/paths.h"
#include "framework/app.h"
#include "platform/fake/fake_opener.h"
#include "test_support/temp_dir.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;

class GeneralCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    // Clears the path overrides so that the data folder follows XDG_DATA_HOME, which app_dir()
    // takes for granted.
    paths::set_overrides({});
    auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    // The opener is registered before the build, so the app has it in place for the commands that
    // open folders.
    builder.manage<platform::Opener>(opener_);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }

  // Returns whatever has been answered when dispatch_invoke comes back. A command that replied
  // later would show up as a failure with the text `<no answer>`, because nothing here runs the
  // tasks in tasks_.
  std::pair<bool, Json> call(const std::string& name, std::string label = "main") {
    // Shared with the reply callback, so a reply that outlives this call still writes to valid
    // memory.
    auto answer = std::make_shared<std::pair<bool, Json>>(false, Json("<no answer>"));
    framework::Invoke invoke;
    invoke.command = name;
    invoke.body = Json::object();
    invoke.window_label = label;
    invoke.app = app_;
    invoke.reply = std::make_shared<framework::InvokeReply>([answer](bool success, Json value) {
      *answer = {success, std::move(value)};
    });
    framework::dispatch_invoke(handler_, std::move(invoke));
    return *answer;
  }

  fs::path app_dir() const { return data_home_.path() / "com.quillora.desktop"; }

  quillora::test_support::TempDir data_home_;
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  // Declared before the handler and the app, so it is destroyed after both of them.
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

TEST_F(GeneralCommandsTest, FolderPaths) {
  EXPECT_EQ(call("get_app_dir_path"), std::make_pair(true, Json(app_dir().string())));
  EXPECT_EQ(call("get_log_dir_path"), std::make_pair(true, Json((app_dir() / "logs").string())));
}

TEST_F(GeneralCommandsTest, OpeningFolders) {
  // Nothing creates a folder: a missing one is the opener's failure.
  EXPECT_EQ(call("open_recordings_folder"),
            std::make_pair(false, Json("Failed to open recordings folder: No such file or directory (os error 2)")));
  EXPECT_EQ(call("open_log_dir"),
            std::make_pair(false, Json("Failed to open log directory: No such file or directory (os error 2)")));
  // Created only now, after the failures above have shown that the commands do not make the
  // folders themselves.
  fs::create_directories(app_dir() / "recordings");
  fs::create_directories(app_dir() / "logs");
  EXPECT_TRUE(call("open_recordings_folder").first);
  EXPECT_TRUE(call("open_log_dir").first);
  EXPECT_TRUE(call("open_app_data_dir").first);
  // Exactly three calls are recorded: the two attempts on missing folders left no entry.
  EXPECT_EQ(opener_->calls(), (std::vector<platform::FakeOpener::Call>{
                                  {"path", (app_dir() / "recordings").string()},
                                  {"path", (app_dir() / "logs").string()},
                                  {"path", app_dir().string()},
                              }));
  // The data folder exists by now, so the failure text in the next answer can come only from the
  // opener.
  opener_->fail_with("no file manager");
  EXPECT_EQ(call("open_app_data_dir"),
            std::make_pair(false, Json("Failed to open app data directory: no file manager")));
  // The overlays may not open folders.
  EXPECT_EQ(call("open_app_data_dir", "recording_overlay"),
            std::make_pair(false, Json("Command open_app_data_dir not allowed by ACL")));
}

TEST_F(GeneralCommandsTest, FixedAnswers) {
  EXPECT_EQ(call("is_laptop"), std::make_pair(true, Json(false)));
  EXPECT_EQ(call("check_apple_intelligence_available"), std::make_pair(true, Json(false)));
  EXPECT_EQ(call("get_available_typing_tools"), std::make_pair(true, Json::array({"auto"})));
  // A name outside the command set is unknown.
  EXPECT_EQ(call("get_no_such_setting"), std::make_pair(false, Json("Command get_no_such_setting not found")));
}

// File names on Linux are bytes and need not be text, while a JSON answer must be valid UTF-8. The
// byte FF cannot occur in UTF-8 and becomes the replacement character U+FFFD, encoded as EF BF BD;
// valid text such as é passes unchanged.
TEST(PathText, ReplacesBytesThatAreNotText) {
  EXPECT_EQ(path_text("/home/é/x"), "/home/é/x");
  EXPECT_EQ(path_text("/home/\xff/x"), "/home/\xEF\xBF\xBD/x");
}

}  // namespace
}  // namespace quillora::commands
