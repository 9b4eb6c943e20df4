/*
 * Sets up one complete command environment per test: a settings store in a temporary home, the
 * built command table behind an invoke handler, and an application holding the managed state. A
 * test sends a command through call, or through ok_value and error, which also check the outcome,
 * and then reads the effects from the store, the credentials or the recorded events. The
 * environment variables are set first, then the store is created, then the application that shares
 * it. The variables belong to the whole process, so the last rig built decides them.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/log.h"
#include "core/paths.h"
#include "framework/app.h"
#include "platform/autostart.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"
#include "test_support/command_call.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::commands::testing {

// The commands through the dispatcher over a settings store in a temporary home: HOME,
// XDG_DATA_HOME and XDG_CONFIG_HOME point inside it, the credential store is in memory,
// the clock is manual. `extra` adds managed state before the application is built.
class CommandsRig {
 public:
  explicit CommandsRig(const std::function<void(framework::AppBuilder&, CommandsRig&)>& extra = {}) {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    paths::set_overrides({});
    std::filesystem::create_directories(settings_dir());
    store = std::make_shared<settings::SettingsStore>(settings_dir() / "settings_store.json", credentials, clock);
    auto table = build_command_table();
    EXPECT_TRUE(table) << (table ? "" : table.error().message);
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<settings::SettingsStore>(store);
    // The empty owner makes this a pointer that never deletes: the clock stays a member of the
    // rig, and the application must not outlive it.
    builder.manage<Clock>(std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &clock));
    builder.manage<platform::Autostart>(autostart);
    // The rig's store, clock and fakes are ready here, but app is still null, so the callback must
    // not use it.
    if (extra) extra(builder, *this);
    app = *builder.build(framework::AppManifest{});
    app->listen("settings-changed", [this](const framework::Event& e) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(e.payload.dump());
    });
  }

  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path settings_dir() const { return home() / "settings"; }
  // Repeats the .local/share given to XDG_DATA_HOME in the constructor; the two must change
  // together.
  std::filesystem::path data_dir() const { return home() / ".local/share/com.quillora.desktop"; }
  // Replacing the settings folder with a plain file makes every save fail.
  void break_settings_saves() {
    // The folder goes first, because a file cannot be opened where a directory stands.
    std::filesystem::remove_all(settings_dir());
    std::ofstream(settings_dir()) << "not a folder";
  }

  std::pair<bool, OrderedJson> call(const std::string& name, Json body = Json::object(),
                                    std::optional<std::string> label = "main") {
    return test_support::call_command(handler_, app, name, std::move(body), &tasks_, std::move(label));
  }
  OrderedJson ok_value(const std::string& name, Json body = Json::object()) {
    auto [success, value] = call(name, std::move(body));
    EXPECT_TRUE(success) << name << ": " << value.dump();
    return value;
  }
  std::string error(const std::string& name, Json body = Json::object(), std::optional<std::string> label = "main") {
    auto [success, value] = call(name, std::move(body), std::move(label));
    EXPECT_FALSE(success) << name;
    // A string comes back without JSON quotes, other values as their JSON text.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  settings::AppSettings settings() { return store->get_settings(); }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::optional<std::string> secret(std::string_view entry) {
    return credentials->peek(settings::kCredentialService, entry);
  }

  // Declared first and so destroyed last: the folder outlives the store that saves into it.
  test_support::TempDir dir_;
  ManualClock clock;
  std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::FakeAutostart> autostart = std::make_shared<platform::FakeAutostart>();
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<framework::App> app;

 private:
  // Declared before handler_, which is built over it, so it is destroyed after it.
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace quillora::commands::testing
