/*
 * Runs application-level commands through a test rig and checks both the reply and what the
 * command leaves behind: emitted events, stored settings, the log filter and the settings file.
 * Each test builds its own rig, so stored settings do not pass between tests. The file log level
 * is shared by the whole process, so the test that changes it saves the old value first and puts
 * it back at the end.
 */
#include <gtest/gtest.h>

#include "commands_rig.h"
#include "settings/defaults.h"
#include "settings/settings_value.h"
#include "settings/type_descriptions.h"
#include "test_support/type_conformance.h"

namespace quillora::commands {
namespace {

using settings::AppSettings;
using testing::CommandsRig;

TEST(AppCommands, UpdateCheckFollowsTheSetting) {
  CommandsRig rig;
  int checks = 0;
  rig.app->listen("check-for-updates", [&](const framework::Event&) { ++checks; });
  rig.ok_value("trigger_update_check");
  rig.ok_value("trigger_update_check");
  EXPECT_EQ(checks, 2);
  // Turning the setting off does not make the trigger fail: the command still succeeds and just
  // emits no event, so the count stays at 2.
  rig.ok_value("change_update_checks_setting", {{"enabled", false}});
  rig.ok_value("trigger_update_check");
  EXPECT_EQ(checks, 2);
}

TEST(AppCommands, PauseWithoutARecordingAnswersFalseAndEmitsNothing) {
  CommandsRig rig;
  int paused_events = 0;
  rig.app->listen("recording-paused", [&](const framework::Event&) { ++paused_events; });
  EXPECT_EQ(rig.ok_value("toggle_pause"), OrderedJson(false));
  EXPECT_EQ(rig.ok_value("toggle_pause"), OrderedJson(false));
  EXPECT_EQ(paused_events, 0);
  EXPECT_EQ(rig.ok_value("cancel_operation"), OrderedJson());
}

TEST(AppCommands, LogLevelFromNamesAndNumbers) {
  CommandsRig rig;
  const uint8_t before = log::file_log_level();
  struct Case {
    Json level;
    std::optional<settings::LogLevel> stored;  // none: refused
    uint8_t filter;
  };
  // Names match in any of these letter cases. Numbers run opposite to the filter: 1 is Trace,
  // which is filter 5, while 3 is Info in both. Numbers outside the range, fractions, unknown
  // names and booleans are refused.
  const std::vector<Case> cases = {
      {"DEBUG", settings::LogLevel::Debug, 4}, {3, settings::LogLevel::Info, 3}, {"Warn", settings::LogLevel::Warn, 2},
      {1, settings::LogLevel::Trace, 5},       {0, std::nullopt, 0},             {6, std::nullopt, 0},
      {-1, std::nullopt, 0},                   {2.5, std::nullopt, 0},           {"verbose", std::nullopt, 0},
      {true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from Error and filter 1, a pair that no accepted case produces, so a
    // refused level can be seen to have changed neither the store nor the filter.
    ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) { s.log_level = settings::LogLevel::Error; }));
    log::set_file_log_level(1);
    auto [success, value] = rig.call("set_log_level", {{"level", c.level}});
    EXPECT_EQ(success, c.stored.has_value()) << c.level.dump() << " " << value.dump();
    EXPECT_EQ(rig.settings().log_level, c.stored.value_or(settings::LogLevel::Error)) << c.level.dump();
    EXPECT_EQ(log::file_log_level(), c.stored ? c.filter : 1) << c.level.dump();
  }
  log::set_file_log_level(before);
}

TEST(AppCommands, SettingsViewsAndTheMachineProfile) {
  CommandsRig rig;
  // Comparing the dumped text rather than the values also pins the key order and number
  // formatting.
  EXPECT_EQ(rig.ok_value("get_default_settings").dump(), settings::serialize_app_settings(settings::build_default_settings()));
  EXPECT_EQ(rig.ok_value("get_adaptive_runtime_profile"), OrderedJson());
  // Reading twice changes nothing.
  const std::string first = rig.ok_value("get_app_settings").dump();
  EXPECT_EQ(rig.ok_value("get_app_settings").dump(), first);
}

// The settings replies say "unavailable" after the record while the credential store
// cannot be reached, and nothing otherwise; the stored record never carries it, and every
// reply keeps the form the pages' client is typed with.
TEST(AppCommands, SettingsRepliesSayWhenTheCredentialStoreIsUnavailable) {
  using platform::CredentialAvailability;
  TypeCollection types;
  const DataType app_settings = DataType::reference(settings::app_settings_type_info(types));
  // An unknown availability counts as nothing to report, the same as available; just the
  // unavailable state adds the key.
  for (const auto availability :
       {CredentialAvailability::unknown, CredentialAvailability::available, CredentialAvailability::unavailable}) {
    CommandsRig rig;
    rig.credentials->set_availability(availability);
    const bool unavailable = availability == CredentialAvailability::unavailable;
    for (const char* command : {"get_app_settings", "reset_all_settings"}) {
      const OrderedJson reply = rig.ok_value(command);
      EXPECT_EQ(test_support::type_departure(reply, app_settings, types), "") << command;
      ASSERT_TRUE(reply.is_object()) << command;
      EXPECT_EQ(reply.contains("credential_store"), unavailable) << command;
      if (unavailable) {
        EXPECT_EQ(reply["credential_store"], "unavailable") << command;
        // The JSON type keeps insertion order, so these two checks show that the key is appended
        // after the record and does not displace its first entry.
        EXPECT_EQ(reply.items().begin().key(), "settings_version");
        EXPECT_EQ(std::prev(reply.end()).key(), "credential_store") << command;
      }
    }
    // Nothing of it reaches the stored record or the defaults.
    EXPECT_EQ(rig.ok_value("get_default_settings").contains("credential_store"), false);
    // The file is read after reset_all_settings has run. The check that it has text keeps the
    // search below from passing on a missing or empty file.
    std::ifstream stored(rig.settings_dir() / "settings_store.json");
    const std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("credential_store"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillora::commands
