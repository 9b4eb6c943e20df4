/*
 * Calls the settings commands by name with JSON bodies and checks what comes of each call: the
 * reply, the stored settings, the events sent to the pages and, for autostart, the state of the
 * autostart entry. Each test works on a CommandsRig of its own, so stored values and events don't
 * leak between tests. Together the tests pin down an order: arguments are checked first, then the
 * setting is saved, and events or autostart changes follow only after a save that worked.
 */
#include <thread>

#include <gtest/gtest.h>

#include "commands_rig.h"
#include "settings/enums.h"

namespace quillora::commands {
namespace {

using settings::AppSettings;
using testing::CommandsRig;
using test_support::LogCapture;

// The stored member as JSON text, for comparing any member in one table.
struct StoredCase {
  std::string command;
  Json body;
  // Picks one member out of the settings and turns it into JSON, so flags, numbers, enum names and
  // optional paths can all be compared with expected.
  std::function<Json(const AppSettings&)> stored;
  Json expected;
  std::string warning;  // a warning the call must log, if any
};

TEST(SettingsChangeCommands, EachArgumentReachesItsStoredValue) {
  // The rows capture this helper by reference, so it has to outlive the table; both live until the
  // test ends.
  auto j = [](auto v) { return Json(v); };
  const std::vector<StoredCase> cases = {
      {"change_ptt_setting", {{"enabled", true}}, [&](auto& s) { return j(s.push_to_talk); }, true, ""},
      {"change_audio_feedback_setting", {{"enabled", true}}, [&](auto& s) { return j(s.audio_feedback); }, true, ""},
      {"change_wake_word_enabled_setting", {{"enabled", true}}, [&](auto& s) { return j(s.wake_word_enabled); }, true, ""},
      {"change_update_checks_setting", {{"enabled", false}}, [&](auto& s) { return j(s.update_checks_enabled); }, false, ""},
      // Any number is stored, also outside [0, 1]; an integer is a number too.
      {"change_audio_feedback_volume_setting", {{"volume", 2.5}}, [&](auto& s) { return j(s.audio_feedback_volume); }, 2.5, ""},
      {"change_audio_feedback_volume_setting", {{"volume", 1}}, [&](auto& s) { return j(s.audio_feedback_volume); }, 1.0, ""},
      {"change_word_correction_threshold_setting", {{"threshold", -3.25}}, [&](auto& s) { return j(s.word_correction_threshold); }, -3.25, ""},
      // Names are compared exactly; anything else stores the fallback with a warning.
      {"change_clipboard_handling_setting", {{"handling", "copy_to_clipboard"}}, [&](auto& s) { return j(settings::json_name(s.clipboard_handling)); }, "copy_to_clipboard", ""},
      {"change_clipboard_handling_setting", {{"handling", "COPY_TO_CLIPBOARD"}}, [&](auto& s) { return j(settings::json_name(s.clipboard_handling)); }, "dont_modify", "Invalid clipboard handling 'COPY_TO_CLIPBOARD', defaulting to dont_modify"},
      {"change_sound_theme_setting", {{"theme", ""}}, [&](auto& s) { return j(settings::json_name(s.sound_theme)); }, "marimba", "Invalid sound theme '', defaulting to marimba"},
      {"change_sound_theme_setting", {{"theme", "pop"}}, [&](auto& s) { return j(settings::json_name(s.sound_theme)); }, "pop", ""},
      {"change_overlay_position_setting", {{"position", " top"}}, [&](auto& s) { return j(settings::json_name(s.overlay_position)); }, "bottom", "Invalid overlay position ' top', defaulting to bottom"},
      {"change_paste_method_setting", {{"method", "shift_insert"}}, [&](auto& s) { return j(settings::json_name(s.paste_method)); }, "shift_insert", ""},
      {"change_typing_tool_setting", {{"tool", "xdotool2"}}, [&](auto& s) { return j(settings::json_name(s.typing_tool)); }, "auto", "Invalid typing tool 'xdotool2', defaulting to auto"},
      {"change_auto_submit_key_setting", {{"key", "ctrl_enter"}}, [&](auto& s) { return j(settings::json_name(s.auto_submit_key)); }, "ctrl_enter", ""},
      // Languages are normalised; the interface language is stored as received.
      {"change_selected_language_setting", {{"language", "  FR-CA "}}, [&](auto& s) { return j(s.selected_language); }, "fr", ""},
      {"change_selected_language_setting", {{"language", "fr_ca"}}, [&](auto& s) { return j(s.selected_language); }, "en", ""},
      {"change_selected_language_setting", {{"language", ""}}, [&](auto& s) { return j(s.selected_language); }, "auto", ""},
      {"change_app_language_setting", {{"language", "fr_CA"}}, [&](auto& s) { return j(s.app_language); }, "fr_CA", ""},
      // The adaptive switches store false whatever is sent.
      {"change_adaptive_vocabulary_enabled_setting", {{"enabled", true}}, [&](auto& s) { return j(s.adaptive_vocabulary_enabled); }, false, ""},
      {"change_adaptive_voice_profile_enabled_setting", {{"enabled", true}}, [&](auto& s) { return j(s.adaptive_voice_profile_enabled); }, false, ""},
      {"change_external_script_path_setting", {{"path", nullptr}}, [&](auto& s) { return s.external_script_path ? j(*s.external_script_path) : Json(); }, nullptr, ""},
  };
  // A new rig and log capture for each row: a warning logged by an earlier row can't satisfy a
  // later one, and no row starts from a value another row stored.
  for (const auto& c : cases) {
    CommandsRig rig;
    LogCapture logs;
    // Both switches are turned on in the store first. Otherwise the expected false could simply be
    // the value the settings started with, and the row would not show that the command writes it.
    if (c.command.starts_with("change_adaptive_")) {
      ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) {
        s.adaptive_vocabulary_enabled = s.adaptive_voice_profile_enabled = true;
      }));
    }
    // A default-constructed JSON value is null, so a successful change answers null even when it
    // stored a fallback.
    EXPECT_EQ(rig.ok_value(c.command, c.body), OrderedJson()) << c.command;
    EXPECT_EQ(c.stored(rig.settings()), c.expected) << c.command << " " << c.body.dump();
    // An empty warning means the log is not checked for that row, not that it has to be silent.
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(log::Level::warn, c.warning)) << c.warning;
    }
  }
}

// The four bodies cover a missing argument, an integer for a flag, a text for a number and null
// for a text. The adaptive command is among them because it still requires its argument, although
// it stores false whatever the value.
TEST(SettingsChangeCommands, ArgumentErrorsChangeNothing) {
  CommandsRig rig;
  const AppSettings before = rig.settings();
  // std::pair turns the names into const char*, so names of different lengths still give one
  // element type for the list.
  for (auto [command, body] : {std::pair{"change_adaptive_vocabulary_enabled_setting", Json::object()},
                               std::pair{"change_ptt_setting", Json{{"enabled", 1}}},
                               std::pair{"change_audio_feedback_volume_setting", Json{{"volume", "1"}}},
                               std::pair{"change_sound_theme_setting", Json{{"theme", nullptr}}}}) {
    EXPECT_TRUE(rig.error(command, body).starts_with("invalid args")) << command;
  }
  // The whole settings object is compared, so a change to another member would be noticed too.
  EXPECT_EQ(rig.settings(), before);
  EXPECT_TRUE(rig.events().empty());
}

TEST(SettingsChangeCommands, OnlyTheFourAnnouncedSettingsEmitOneEventEach) {
  CommandsRig rig;
  // The quiet commands run first, while the event list is still empty; one event from them would
  // fail the check below before the announced settings are tried.
  for (const char* quiet : {"change_ptt_setting", "change_audio_feedback_setting", "change_auto_submit_setting",
                            "change_translate_to_english_setting", "change_wake_word_enabled_setting"})
    rig.ok_value(quiet, {{"enabled", true}});
  EXPECT_TRUE(rig.events().empty());

  rig.ok_value("change_start_hidden_setting", {{"enabled", true}});
  rig.ok_value("change_autostart_setting", {{"enabled", true}});
  rig.ok_value("change_debug_mode_setting", {{"enabled", false}});
  rig.ok_value("change_update_checks_setting", {{"enabled", true}});
  // The list has to match exactly: one event for each call, in call order, carrying the value that
  // was sent.
  EXPECT_EQ(rig.events(), (std::vector<std::string>{R"({"setting":"start_hidden","value":true})",
                                                    R"({"setting":"autostart_enabled","value":true})",
                                                    R"({"setting":"debug_mode","value":false})",
                                                    R"({"setting":"update_checks_enabled","value":true})"}));
  // This command also acts outside the settings: it switches the autostart entry itself.
  EXPECT_TRUE(*rig.autostart->is_enabled());
}

// The saved choice counts, not the entry: when the entry can't be made, the command still
// succeeds, stores true and sends its event.
TEST(SettingsChangeCommands, AFailedAutostartEntryStillSavesTheChoice) {
  CommandsRig rig;
  rig.autostart->fail_with("no autostart folder");
  rig.ok_value("change_autostart_setting", {{"enabled", true}});
  EXPECT_TRUE(rig.settings().autostart_enabled);
  EXPECT_EQ(rig.events().size(), 1u);
}

TEST(SettingsChangeCommands, AFailedSaveIsTheErrorAndNothingFollowsIt) {
  CommandsRig rig;
  // Broken before the first command, so none of the calls below can save.
  rig.break_settings_saves();
  for (auto [command, body] : {std::pair{"change_autostart_setting", Json{{"enabled", true}}},
                               std::pair{"change_debug_mode_setting", Json{{"enabled", true}}},
                               std::pair{"change_sound_theme_setting", Json{{"theme", "pop"}}},
                               std::pair{"change_selected_language_setting", Json{{"language", "fr"}}}}) {
    EXPECT_TRUE(rig.error(command, body).starts_with("Failed to save settings: ")) << command;
  }
  EXPECT_TRUE(rig.events().empty());
  // The autostart entry is still off although true was sent, which shows that it is touched only
  // after the save.
  EXPECT_FALSE(*rig.autostart->is_enabled());
}

// Guards against lost updates. If a command read all settings, changed one member and wrote them
// back without holding others off, it could overwrite what the other thread had just saved.
TEST(SettingsChangeCommands, TwoThreadsChangingDifferentSettingsBothKeepTheirs) {
  CommandsRig rig;
  constexpr int kRounds = 40;
  auto flip = [&](const char* command) {
    // Even rounds send true and odd rounds false, so each write differs from the one before it and
    // the 40 rounds end on false.
    for (int i = 0; i < kRounds; ++i) rig.ok_value(command, {{"enabled", i % 2 == 0}});
  };
  std::thread a(flip, "change_ptt_setting");
  std::thread b(flip, "change_auto_submit_setting");
  a.join();
  b.join();
  // Each thread's last write (round 39: false) survives the other's.
  rig.ok_value("change_ptt_setting", {{"enabled", true}});
  // A second overlap, now between a new thread and the test's own thread, on two settings not
  // touched so far.
  std::thread c([&] { rig.ok_value("change_mute_while_recording_setting", {{"enabled", true}}); });
  rig.ok_value("change_append_trailing_space_setting", {{"enabled", true}});
  // Joined before the settings are read, so both writes are finished by then.
  c.join();
  const AppSettings s = rig.settings();
  // True comes from the single call made after the first two threads ended; auto_submit keeps the
  // false of its thread's last round.
  EXPECT_TRUE(s.push_to_talk);
  EXPECT_FALSE(s.auto_submit);
  EXPECT_TRUE(s.mute_while_recording);
  EXPECT_TRUE(s.append_trailing_space);
}

TEST(SettingsChangeCommands, ExternalScriptPathIsCheckedBeforeItIsStored) {
  CommandsRig rig;
  const auto scripts = rig.data_dir() / "external-scripts";
  // The folder and the script exist before the first call, so the accepted path names a real file.
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "paste.sh") << "#!/bin/sh\n";
  // Blanks around the path are trimmed: two in front and one behind are sent, and the bare path is
  // stored.
  rig.ok_value("change_external_script_path_setting", {{"path", "  " + (scripts / "paste.sh").string() + " "}});
  EXPECT_EQ(rig.settings().external_script_path, (scripts / "paste.sh").string());

  const std::string refused = rig.error("change_external_script_path_setting", {{"path", "paste.sh"}});
  EXPECT_TRUE(refused.starts_with("External scripts must use an absolute path inside")) << refused;
  // The refused relative path leaves the earlier one in place instead of clearing it.
  EXPECT_EQ(rig.settings().external_script_path, (scripts / "paste.sh").string());
  // Blank and missing both clear it.
  rig.ok_value("change_external_script_path_setting", {{"path", " \t"}});
  // A blank path is stored as no value, not as an empty text.
  EXPECT_EQ(rig.settings().external_script_path, std::nullopt);
}

TEST(SettingsChangeCommands, QueriesOfTheFamily) {
  CommandsRig rig;
  EXPECT_EQ(rig.ok_value("get_keyboard_implementation"), OrderedJson("gtk"));
  // Written straight to the store, so the next answer shows that the query reads the current
  // settings each time and needs no backend switch.
  ASSERT_TRUE(rig.store->update_settings(
      [](AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::NativeKeyboard; }));
  EXPECT_EQ(rig.ok_value("get_keyboard_implementation"), OrderedJson("native_keyboard"));
  EXPECT_EQ(rig.ok_value("get_available_typing_tools"), OrderedJson::array({"auto"}));
}

}  // namespace
}  // namespace quillora::commands
