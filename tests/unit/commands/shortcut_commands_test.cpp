/*
 * Sends the keyboard capture commands through the real command table and dispatcher, each with the
 * label of the window it claims to come from. The label decides whether a command is let through;
 * a call that passes reaches the shortcut service, which runs on a fake keyboard. The test reads
 * both the reply and the service's own capture flag, so a refusal is also checked for side
 * effects.
 */
#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_keyboard.h"
#include "shortcuts/shortcut_service.h"
#include "test_support/temp_dir.h"

namespace quillora::commands {
namespace {

class ShortcutCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = make_invoke_handler(*table, tasks_);
    auto store = std::make_shared<settings::SettingsStore>(dir_.path() / "settings_store.json",
                                                           std::make_shared<platform::FakeCredentialStore>());
    // Has to be stored before initialize() below, so the service starts with the native backend;
    // the test dereferences its native_state().
    ASSERT_TRUE(store->update_settings(
        [](auto& s) { s.keyboard_implementation = settings::KeyboardImplementation::NativeKeyboard; }));
    shortcuts::ShortcutServiceDeps deps;
    deps.settings = store;
    deps.listener_factory = keyboard_->factory();
    service_ = std::make_shared<shortcuts::ShortcutService>(std::move(deps));
    service_->initialize();
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage(service_);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }

  std::pair<bool, Json> call(const std::string& name, Json body, std::string label) {
    // Starts as a failure with a marker text, so a call that never gets a reply can't pass for an
    // answer. It is shared with the reply callback, which may live longer than this function.
    auto answer = std::make_shared<std::pair<bool, Json>>(false, Json("<no answer>"));
    framework::Invoke invoke;
    invoke.command = name;
    invoke.body = std::move(body);
    invoke.window_label = label;
    invoke.app = app_;
    invoke.reply = std::make_shared<framework::InvokeReply>([answer](bool success, Json value) {
      *answer = {success, std::move(value)};
    });
    framework::dispatch_invoke(handler_, std::move(invoke));
    // Read right after the dispatch without running tasks_, so these commands have to reply before
    // dispatch_invoke returns.
    return *answer;
  }

  // Members are destroyed in reverse order: the app and the handler go before the executor and the
  // service, and the temporary folder goes last.
  test_support::TempDir dir_;
  std::shared_ptr<platform::fake::FakeKeyboard> keyboard_ = std::make_shared<platform::fake::FakeKeyboard>();
  std::shared_ptr<shortcuts::ShortcutService> service_;
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

TEST_F(ShortcutCommandsTest, CaptureIsForTheMainWindowOnly) {
  const Json start = {{"bindingId", "transcribe"}};
  EXPECT_EQ(call("start_native_keyboard_recording", start, "recording_overlay"),
            std::make_pair(false, Json("Command start_native_keyboard_recording not allowed by ACL")));
  // The refused start did not reach the service.
  EXPECT_FALSE(service_->native_state()->capture_in_progress);
  EXPECT_EQ(call("stop_native_keyboard_recording", Json::object(), "agent_overlay"),
            std::make_pair(false, Json("Command stop_native_keyboard_recording not allowed by ACL")));

  EXPECT_EQ(call("start_native_keyboard_recording", start, "main"), std::make_pair(true, Json()));
  // A second start is an error and does not restart the running capture; the stop that follows
  // still ends it.
  EXPECT_EQ(call("start_native_keyboard_recording", start, "main"), std::make_pair(false, Json("Already recording")));
  EXPECT_EQ(call("stop_native_keyboard_recording", Json::object(), "main"), std::make_pair(true, Json()));
  EXPECT_FALSE(service_->native_state()->capture_in_progress);
}

}  // namespace
}  // namespace quillora::commands
