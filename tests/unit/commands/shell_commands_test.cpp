#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "config/shell_controls.h"
#include "core/executor.h"
#include "framework/app.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/command_call.h"
#include "test_support/temp_dir.h"

namespace quillora::commands {
namespace {

struct FakeWarmup final : config::StartupWarmupStatusView {
  OrderedJson status;
  mutable int reads = 0;
  OrderedJson startup_warmup_status_json() const override {
    ++reads;
    return status;
  }
};

// Records each change together with the stored setting at that moment.
struct FakeTraySetting final : config::TrayIconSetting {
  std::shared_ptr<settings::SettingsStore> store;
  std::vector<std::pair<bool, bool>> applied;  // {shown, stored show_tray_icon}
  void apply_show_tray_icon(bool shown) override { applied.emplace_back(shown, store->get_settings().show_tray_icon); }
};

class ShellCommands {
 public:
  explicit ShellCommands(bool with_state = true) {
    std::filesystem::create_directories(settings_dir());
    store = std::make_shared<settings::SettingsStore>(settings_dir() / "settings_store.json",
                                                      std::make_shared<platform::FakeCredentialStore>());
    tray->store = store;
    auto table = build_command_table();
    EXPECT_TRUE(table);
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<settings::SettingsStore>(store);
    if (with_state) {
      builder.manage<config::StartupWarmupStatusView>(warmup);
      builder.manage<config::TrayIconSetting>(tray);
    }
    app_ = *builder.build(framework::AppManifest{});
  }

  std::pair<bool, OrderedJson> call(const std::string& name, Json body = Json::object()) {
    return test_support::call_command(handler_, app_, name, std::move(body), &tasks_);
  }
  std::filesystem::path settings_dir() const { return dir.path() / "settings"; }

  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<FakeWarmup> warmup = std::make_shared<FakeWarmup>();
  std::shared_ptr<FakeTraySetting> tray = std::make_shared<FakeTraySetting>();

 private:
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

// The stored status goes out as it is, key order kept; a text the JSON writer refuses
// fails the call; without the state there is nothing to answer with.
TEST(ShellCommands, StartupWarmupStatusIsTheStoredRecord) {
  ShellCommands c;
  c.warmup->status = OrderedJson::object();
  c.warmup->status["phase"] = "ready";
  c.warmup->status["reason"] = "ready";
  c.warmup->status["blocking_reason"] = nullptr;
  c.warmup->status["updated_at_ms"] = 1765000000123ull;
  auto [success, value] = c.call("get_startup_warmup_status");
  EXPECT_TRUE(success);
  EXPECT_EQ(value.dump(), R"({"phase":"ready","reason":"ready","blocking_reason":null,"updated_at_ms":1765000000123})");
  EXPECT_EQ(c.warmup->reads, 1);

  c.warmup->status["detail"] = std::string("Model not found: \xff");
  auto [refused, error] = c.call("get_startup_warmup_status");
  EXPECT_FALSE(refused);
  ASSERT_TRUE(error.is_string());
  EXPECT_NE(error.get<std::string>().find("UTF-8"), std::string::npos) << error.dump();

  ShellCommands bare(false);
  EXPECT_FALSE(bare.call("get_startup_warmup_status").first);
}

// The setting is saved before the shell shows or hides the icon; a bad argument or a
// failed save changes nothing and the icon is left alone.
TEST(ShellCommands, ShowTrayIconSavesThenFollows) {
  ShellCommands c;
  for (bool enabled : {false, true, false}) {
    auto [success, value] = c.call("change_show_tray_icon_setting", Json{{"enabled", enabled}});
    EXPECT_TRUE(success) << value.dump();
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(c.store->get_settings().show_tray_icon, enabled);
  }
  EXPECT_EQ(c.tray->applied, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}, {false, false}}));

  for (Json body : {Json::object(), Json{{"enabled", "true"}}, Json{{"enabled", 1}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_FALSE(c.call("change_show_tray_icon_setting", body).first);
  }
  EXPECT_EQ(c.tray->applied.size(), 3u);
  EXPECT_FALSE(c.store->get_settings().show_tray_icon);

  // The settings folder turned into a file: every save fails.
  std::filesystem::remove_all(c.settings_dir());
  std::ofstream(c.settings_dir()) << "not a folder";
  auto [saved, error] = c.call("change_show_tray_icon_setting", Json{{"enabled", true}});
  EXPECT_FALSE(saved);
  EXPECT_EQ(error.get<std::string>().rfind("Failed to save settings: ", 0), 0u) << error.dump();
  EXPECT_EQ(c.tray->applied.size(), 3u) << "a setting that was not saved is not applied";

  // Without the shell's state (a start-up that has not reached the tray) the setting is still saved.
  ShellCommands bare(false);
  EXPECT_TRUE(bare.call("change_show_tray_icon_setting", Json{{"enabled", false}}).first);
  EXPECT_FALSE(bare.store->get_settings().show_tray_icon);
}

}  // namespace
}  // namespace quillora::commands
