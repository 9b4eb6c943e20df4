#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/shortcut_binding_commands.h"
#include "commands_rig.h"
#include "framework/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_keyboard.h"
#include "platform/keyboard_hook.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::commands {
namespace {

using settings::AppSettings;
using settings::KeyboardImplementation;
using testing::CommandsRig;
using test_support::LogCapture;

platform::Hotkey hotkey(const char* text) { return *platform::parse_hotkey(text); }

// The binding commands over the framework backend's fake facility.
class BindingCommands : public ::testing::Test {
 protected:
  BindingCommands()
      : rig_([this](framework::AppBuilder& b, CommandsRig& rig) {
          shortcuts::ShortcutServiceDeps deps;
          deps.settings = rig.store;
          deps.facility = [this] {
            facility_lookups_.fetch_add(1);
            if (slow_facility_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return facility_;
          };
          deps.listener_factory = keyboard_->factory();
          service_ = std::make_shared<shortcuts::ShortcutService>(std::move(deps));
          b.manage(service_);
        }) {}

  std::string stored(const std::string& id) { return rig_.settings().bindings.at(id).current_binding; }
  bool registered(const char* text) { return facility_->is_registered(hotkey(text)); }
  void register_stored_transcribe() {
    ASSERT_TRUE(service_->register_shortcut(rig_.settings().bindings.at("transcribe")));
  }

  std::shared_ptr<framework::fake::FakeGlobalShortcuts> facility_ =
      std::make_shared<framework::fake::FakeGlobalShortcuts>();
  std::shared_ptr<platform::fake::FakeKeyboard> keyboard_ = std::make_shared<platform::fake::FakeKeyboard>();
  std::atomic<int> facility_lookups_{0};
  std::atomic<bool> slow_facility_{false};
  std::shared_ptr<shortcuts::ShortcutService> service_;
  CommandsRig rig_;
};

TEST_F(BindingCommands, ChangeBindingRefusalsLeaveTheOldShortcutRegistered) {
  register_stored_transcribe();
  LogCapture logs;
  // Blank, and a combination the backend's rules refuse: the old one stays in service.
  EXPECT_EQ(rig_.error("change_binding", {{"id", "transcribe"}, {"binding", "   "}}), "Binding cannot be empty");
  EXPECT_EQ(rig_.error("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+shift"}}),
            std::string(framework::kMainKeyRequired));
  EXPECT_TRUE(logs.contains(log::Level::warn, "change_binding validation error: "));
  EXPECT_TRUE(registered("ctrl+space"));
  EXPECT_EQ(stored("transcribe"), "ctrl+space");

  // A registration the display refuses answers success false and restores the old one.
  facility_->held_elsewhere.insert(hotkey("alt+space"));
  const OrderedJson refused = rig_.ok_value("change_binding", {{"id", "transcribe"}, {"binding", "alt+space"}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["binding"], OrderedJson());
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Failed to register shortcut: ")) << refused.dump();
  EXPECT_TRUE(registered("ctrl+space"));
  EXPECT_EQ(stored("transcribe"), "ctrl+space");
}

TEST_F(BindingCommands, ASuccessfulChangeStoresAndRegistersTheCombinationAsSent) {
  register_stored_transcribe();
  const OrderedJson changed = rig_.ok_value("change_binding", {{"id", "transcribe"}, {"binding", " alt+space "}});
  EXPECT_EQ(changed.dump(),
            R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+space","current_binding":" alt+space "},"error":null})");
  EXPECT_EQ(stored("transcribe"), " alt+space ");
  EXPECT_TRUE(registered("alt+space"));
  EXPECT_FALSE(registered("ctrl+space"));
}

TEST_F(BindingCommands, IdsOutsideTheSettingsAndTheDictationOnlyShortcuts) {
  LogCapture logs;
  EXPECT_EQ(rig_.ok_value("change_binding", {{"id", "nope"}, {"binding", "ctrl+k"}}).dump(),
            R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})");
  // "pause" held by the settings: stored as sent, even a refused one, nothing registered.
  EXPECT_EQ(rig_.ok_value("change_binding", {{"id", "pause"}, {"binding", "ctrl+"}})["success"], true);
  EXPECT_EQ(stored("pause"), "ctrl+");
  EXPECT_EQ(facility_->count(), 0u);
  // A default binding missing from the stored map is created from the defaults.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s.bindings.erase("command_mode"); }));
  EXPECT_EQ(rig_.ok_value("change_binding", {{"id", "command_mode"}, {"binding", "ctrl+alt+k"}})["success"], true);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Binding 'command_mode' not found in settings, creating from defaults"));
  EXPECT_EQ(stored("command_mode"), "ctrl+alt+k");
}

TEST_F(BindingCommands, ResetSuspendAndResume) {
  LogCapture logs;
  // A binding without a default is cleared and its shortcut taken out.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s.bindings["show_history"].current_binding = "ctrl+h"; }));
  ASSERT_TRUE(service_->register_shortcut(rig_.settings().bindings.at("show_history")));
  const OrderedJson cleared = rig_.ok_value("reset_binding", {{"id", "show_history"}});
  EXPECT_EQ(cleared["success"], true);
  EXPECT_EQ(cleared["binding"]["current_binding"], "");
  EXPECT_FALSE(registered("ctrl+h"));
  // Unknown: success with no binding, nothing added.
  EXPECT_EQ(rig_.ok_value("reset_binding", {{"id", "nope"}}).dump(), R"({"success":true,"binding":null,"error":null})");
  EXPECT_EQ(rig_.settings().bindings.count("nope"), 0u);
  // A default is restored through change_binding.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s.bindings["transcribe"].current_binding = "alt+t"; }));
  EXPECT_EQ(rig_.ok_value("reset_binding", {{"id", "transcribe"}})["binding"]["current_binding"], "ctrl+space");
  EXPECT_TRUE(registered("ctrl+space"));

  rig_.ok_value("suspend_binding", {{"id", "transcribe"}});
  EXPECT_FALSE(registered("ctrl+space"));
  rig_.ok_value("resume_binding", {{"id", "transcribe"}});
  EXPECT_TRUE(registered("ctrl+space"));
  // Nothing stored, or no combination: the backend is not asked.
  facility_->refuse_unregistrations = true;
  rig_.ok_value("suspend_binding", {{"id", "nope"}});
  rig_.ok_value("suspend_binding", {{"id", "show_history"}});
  EXPECT_EQ(rig_.error("suspend_binding", {{"id", "transcribe"}}),
            "Failed to unregister shortcut 'ctrl+space': the display refused the ungrab");
  EXPECT_TRUE(logs.contains(log::Level::error, "suspend_binding error for id 'transcribe': "));
}

TEST_F(BindingCommands, AFailedSaveKeepsTheOldCombinationInService) {
  register_stored_transcribe();
  rig_.break_settings_saves();
  EXPECT_TRUE(rig_.error("change_binding", {{"id", "transcribe"}, {"binding", "alt+space"}})
                  .starts_with("Failed to save settings: "));
  EXPECT_TRUE(registered("ctrl+space"));
  EXPECT_FALSE(registered("alt+space"));
}

TEST_F(BindingCommands, OverlappingInitialiseCallsRegisterOnce) {
  // The facility answers slowly, so the two calls overlap while the first registers.
  slow_facility_ = true;
  LogCapture logs;
  std::thread a([&] { rig_.ok_value("initialize_shortcuts"); });
  std::thread b([&] { rig_.ok_value("initialize_shortcuts"); });
  a.join();
  b.join();
  const int lookups = facility_lookups_.load();
  rig_.ok_value("initialize_shortcuts");
  EXPECT_EQ(facility_lookups_.load(), lookups);
  EXPECT_EQ(logs.count(log::Level::info, "Shortcuts initialized successfully"), 1u);
  EXPECT_TRUE(registered("ctrl+space"));
}

// While start-up holds the bindings back (until the microphone can record a press), the
// pages' call registers nothing and leaves the work to start-up's own call, which does.
TEST_F(BindingCommands, APagesCallWhileStartUpHoldsTheShortcutsRegistersNothing) {
  auto hold = std::make_shared<ShortcutsHeldByStartup>();
  ASSERT_TRUE(rig_.app->manage(hold));
  LogCapture logs;
  rig_.ok_value("initialize_shortcuts");
  EXPECT_FALSE(registered("ctrl+space"));
  EXPECT_EQ(logs.count(log::Level::info, "Shortcuts initialized successfully"), 0u);

  hold->held.store(false);
  initialize_shortcuts(*rig_.app, true);
  EXPECT_TRUE(registered("ctrl+space"));
  // Registered once: the pages' later call changes nothing.
  rig_.ok_value("initialize_shortcuts");
  EXPECT_EQ(logs.count(log::Level::info, "Shortcuts initialized successfully"), 1u);
}

TEST_F(BindingCommands, SwitchingBackends) {
  LogCapture logs;
  // The same implementation: a no-op, also for a text that falls back to it.
  EXPECT_EQ(rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", "gtk"}}).dump(),
            R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", " native_keyboard"}}).dump(),
            R"({"success":true,"reset_bindings":[]})");
  EXPECT_TRUE(logs.contains(log::Level::warn, "Invalid keyboard implementation ' native_keyboard', defaulting to gtk"));
  EXPECT_TRUE(rig_.events().empty());

  // The first switch to the native backend starts it and validates nothing.
  EXPECT_EQ(rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", "native_keyboard"}}).dump(),
            R"({"success":true,"reset_bindings":[]})");
  EXPECT_EQ(rig_.settings().keyboard_implementation, KeyboardImplementation::NativeKeyboard);
  EXPECT_NE(service_->native_state(), nullptr);
  EXPECT_TRUE(rig_.events().empty());

  // Back to the framework: a shortcut it refuses goes back to its default and is listed;
  // bindings without a shortcut are neither checked nor listed.
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) { s.bindings["command_mode"].current_binding = "ctrl+shift"; }));
  const OrderedJson back = rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", "Native"}});
  EXPECT_EQ(back.dump(), R"({"success":true,"reset_bindings":["command_mode"]})");
  EXPECT_EQ(stored("command_mode"), "ctrl+alt+c");
  EXPECT_EQ(rig_.settings().keyboard_implementation, KeyboardImplementation::Framework);
  EXPECT_EQ(rig_.events(), std::vector<std::string>{
                               R"({"setting":"keyboard_implementation","value":"Native","reset_bindings":["command_mode"]})"});
  EXPECT_TRUE(registered("ctrl+alt+c"));
  EXPECT_TRUE(registered("ctrl+space"));
  // Post-processing off: its binding is not registered with the new backend.
  EXPECT_FALSE(registered("ctrl+shift+space"));
}

TEST_F(BindingCommands, SwitchingBackendsChecksWithTheNewBackendsParserAndRestoresRefusedDefaults) {
  ASSERT_EQ(rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", "native_keyboard"}})["success"],
            true);
  // "ctrl++" passes the native parser and the framework's word rules, yet the framework's
  // parser refuses it; "alt+x" is held by another program.
  ASSERT_TRUE(platform::parse_hotkey("ctrl++"));
  ASSERT_TRUE(rig_.store->update_settings([](AppSettings& s) {
    s.bindings["transcribe"].current_binding = "ctrl++";
    s.bindings["command_mode"].current_binding = "alt+x";
  }));
  facility_->held_elsewhere.insert(hotkey("alt+x"));
  LogCapture logs;
  const OrderedJson back = rig_.ok_value("change_keyboard_implementation_setting", {{"implementation", "gtk"}});
  EXPECT_EQ(back.dump(), R"({"success":true,"reset_bindings":["transcribe","command_mode"]})");
  EXPECT_EQ(stored("transcribe"), "ctrl+space");
  EXPECT_EQ(stored("command_mode"), "ctrl+alt+c");
  EXPECT_TRUE(registered("ctrl+space"));
  EXPECT_TRUE(registered("ctrl+alt+c"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Shortcut 'command_mode' (alt+x) could not be registered with Gtk. Resetting to default."));
}

}  // namespace
}  // namespace quillora::commands
