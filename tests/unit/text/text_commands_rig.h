#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/temp_dir.h"
#include "text/dictionary_manager.h"

namespace quillora::commands {

// The text commands through the command table: a settings store and a dictionary in a
// folder of the test's own, and an application that manages them and what a test adds.
class TextCommandsRig : public ::testing::Test {
 protected:
  void build_app(const std::function<void(framework::AppBuilder&)>& more = nullptr) {
    auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<settings::SettingsStore>(store_);
    builder.manage<text::DictionaryManager>(dictionary_);
    if (more) more(builder);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }

  // Makes the settings file unwritable: its folder becomes read-only... for root too, a
  // file in place of the folder's temporary is not enough, so the folder is replaced by
  // a file.
  void break_settings_saves() {
    std::filesystem::remove_all(dir_.path() / "settings");
    std::ofstream(dir_.path() / "settings") << "not a folder";
  }

  test_support::TempDir dir_;
  std::shared_ptr<settings::SettingsStore> store_ = std::make_shared<settings::SettingsStore>(
      dir_.path() / "settings" / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<text::DictionaryManager> dictionary_ =
      std::make_shared<text::DictionaryManager>(dir_.path() / "dictionary.json");
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

}  // namespace quillora::commands
