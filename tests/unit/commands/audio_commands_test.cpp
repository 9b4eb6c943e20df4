/*
 * Drives the audio commands by name through the real command table and dispatcher, with fake
 * microphones, speakers and coordinator behind a real recording manager. A test seeds the
 * settings, sends a JSON body, then compares the reply with three kinds of effect: the stored
 * settings, the manager's mode and open stream, and the reasons recorded by the fake warmup
 * requester. The fakes can be told to fail listing, stream building or saving, which is how the
 * tests show what a command undoes or leaves alone when a step fails.
 */
#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "audio/feedback_sounds.h"
#include "commands/audio_commands.h"
#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "core/paths.h"
#include "framework/app.h"
#include "test_support/audio_manager_rig.h"
#include "test_support/command_call.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using settings::AppSettings;
using test_support::AudioManagerRig;

// Records the reasons in call order, so a test can check both that a command asked for a warmup
// and that a failed one did not. The text is copied because a string_view does not own what it
// points to.
struct FakeRequester final : StartupWarmupRequester {
  std::vector<std::string> reasons;
  void request_startup_warmup(std::string_view reason) override { reasons.emplace_back(reason); }
};

// The audio commands through the dispatcher, over a manager on the fakes.
class AudioCommands {
 public:
  // The seed edits the settings that the manager starts from; later changes go through rig.change
  // or the commands. Fake microphones are addressed by their position in mics, so rig.mics[1] is
  // "Mic B" by default.
  explicit AudioCommands(std::vector<std::string> mics = {"Mic A", "Mic B"},
                         const std::function<void(AppSettings&)>& seed = {})
      : rig(std::move(mics), seed) {
    ::setenv("XDG_DATA_HOME", rig.dir.path().c_str(), 1);
    // The data directory variable set just above belongs to the whole process, so when a test
    // builds two fixtures the later one decides it. Overrides are cleared so that none set earlier
    // takes its place.
    paths::set_overrides({});
    auto table = build_command_table();
    EXPECT_TRUE(table);
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    // The commands look these objects up in the app by type. They are the same instances the rig
    // holds, so a test can change or inspect a fake after the app is built.
    builder.manage<audio::AudioRecordingManager>(rig.manager);
    builder.manage<settings::SettingsStore>(rig.store);
    builder.manage<diagnostics::CoordinatorView>(rig.coordinator);
    builder.manage<StartupWarmupRequester>(requester);
    builder.manage<platform::AudioHost>(rig.input);
    builder.manage<audio::FeedbackSounds>(
        std::make_shared<audio::FeedbackSounds>(rig.store, rig.output, rig.dir.path(), rig.dir.path()));
    app_ = *builder.build(framework::AppManifest{});
  }

  // Returns whether the command succeeded together with its value, which is the error when it did
  // not. The executor goes along because the handler was built over it.
  std::pair<bool, OrderedJson> call(const std::string& name, Json body = Json::object()) {
    return test_support::call_command(handler_, app_, name, std::move(body), &tasks_);
  }
  OrderedJson ok_value(const std::string& name, Json body = Json::object()) {
    auto [success, value] = call(name, std::move(body));
    EXPECT_TRUE(success) << value.dump();
    return value;
  }
  // An error that is not a plain string is returned as dumped JSON, so a failed comparison still
  // shows it.
  std::string error(const std::string& name, Json body = Json::object()) {
    auto [success, value] = call(name, std::move(body));
    EXPECT_FALSE(success);
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  AppSettings settings() { return rig.store->get_settings(); }

  AudioManagerRig rig;
  std::shared_ptr<FakeRequester> requester = std::make_shared<FakeRequester>();

 private:
  // Members are destroyed in reverse order, so the app and the handler go before this executor,
  // which the handler was built with, and the rig goes last.
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

Json device(const std::string& name) { return Json{{"deviceName", name}}; }

TEST(AudioCommandsTest, DeviceListsLeadWithTheDefaultEntryInKeyOrder) {
  AudioCommands c({"Mic A"});
  EXPECT_EQ(c.ok_value("get_available_microphones").dump(),
            R"([{"index":"default","name":"Default","is_default":true},{"index":"0","name":"Mic A","is_default":false}])");
  EXPECT_EQ(c.ok_value("get_available_output_devices").dump(),
            R"([{"index":"default","name":"Default","is_default":true},)"
            R"({"index":"0","name":"Speakers","is_default":false},{"index":"1","name":"Headphones","is_default":false}])");
  // With no microphone at all the list still holds the default entry, so an empty machine is not
  // an error; a failed listing is.
  AudioCommands none(std::vector<std::string>{});
  EXPECT_EQ(none.ok_value("get_available_microphones").dump(),
            R"([{"index":"default","name":"Default","is_default":true}])");
  none.rig.input->fail_listing("server gone");
  EXPECT_EQ(none.error("get_available_microphones"), "Failed to list audio devices: server gone");
  none.rig.output->fail_listing("server gone");
  EXPECT_EQ(none.error("get_available_output_devices"), "Failed to list output devices: server gone");
}

TEST(AudioCommandsTest, MicrophoneSelectors) {
  struct Case {
    std::string selector;
    std::optional<std::string> name, index;  // stored afterwards
    std::string error;
  } cases[] = {
      {"default", {}, {}, ""},
      {"1", "Mic B", "1", ""},  // an index wins over a device named like it
      {"Mic B", "Mic B", "1", ""},
      {"Mic A", {}, {}, "Microphone selector 'Mic A' is ambiguous (2 matching devices)"},
      {"mic b", {}, {}, "Microphone selector 'mic b' did not match any available device"},
  };
  // A fresh fixture for each selector keeps one case's stored devices from hiding the result of
  // the next.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.selector);
    // "Mic A" appears twice to make that name ambiguous, and a device called "1" sits at position
    // 3 so that the selector "1" could mean either a name or an index.
    AudioCommands c({"Mic A", "Mic B", "Mic A", "1"}, [](AppSettings& s) {
      s.selected_microphone = "Old";
      s.selected_microphone_index = "9";
    });
    // Choosing the default needs no device list: the commands must succeed even though listing
    // would now fail.
    if (k.selector == "default") c.rig.input->fail_listing("must not list");
    for (const char* command : {"set_selected_microphone", "set_clamshell_microphone"}) {
      if (k.error.empty()) {
        EXPECT_EQ(c.ok_value(command, device(k.selector)), nullptr);
      } else {
        EXPECT_EQ(c.error(command, device(k.selector)), k.error);
      }
    }
    auto s = c.settings();
    const bool changed = k.error.empty();
    // A refused selector leaves the seeded pair "Old" and "9" as it was. The default clears both
    // halves, so a stale index cannot outlive its name.
    EXPECT_EQ(s.selected_microphone, changed ? k.name : "Old");
    EXPECT_EQ(s.selected_microphone_index, changed ? k.index : "9");
    // The clamshell pair was never seeded, so after a refusal it is still unset.
    EXPECT_EQ(s.clamshell_microphone, changed ? k.name : std::nullopt);
    EXPECT_EQ(s.clamshell_microphone_index, changed ? k.index : std::nullopt);
    if (changed) {
      EXPECT_EQ(c.requester->reasons,
                (std::vector<std::string>{"selected-microphone-changed", "clamshell-microphone-changed"}));
      // The getters report the index rather than the name, and "default" when no index is stored.
      EXPECT_EQ(c.ok_value("get_selected_microphone"), k.index.value_or("default"));
      EXPECT_EQ(c.ok_value("get_clamshell_microphone"), k.index.value_or("default"));
    } else {
      EXPECT_TRUE(c.requester->reasons.empty());
    }
  }
}

TEST(AudioCommandsTest, TheReportedMicrophoneFollowsTheStoredPair) {
  // Only the name is stored here, so the index has to be found by looking the name up in the
  // device list: "Mic B" is at position 1.
  AudioCommands c({"Mic A", "Mic B"}, [](AppSettings& s) { s.selected_microphone = "Mic B"; });
  EXPECT_EQ(c.ok_value("get_selected_microphone"), "1");
  c.rig.change([](AppSettings& s) { s.selected_microphone = "Gone"; });
  EXPECT_EQ(c.ok_value("get_selected_microphone"), "default");
  // A stored index is reported as it stands, even though there are just two microphones and the
  // name matches neither.
  c.rig.change([](AppSettings& s) { s.selected_microphone_index = "7"; });
  EXPECT_EQ(c.ok_value("get_selected_microphone"), "7");
}

TEST(AudioCommandsTest, AFailedApplyRestoresOnlyTheMicrophonePair) {
  AudioCommands c({"Mic A", "Mic B"}, [](AppSettings& s) {
    s.selected_microphone = "Mic A";
    s.selected_microphone_index = "0";
    s.always_on_microphone = true;
  });
  // The level test opens the microphone, so choosing another one has to build a new input stream,
  // and that is where the failure below comes from.
  ASSERT_EQ(c.ok_value("start_microphone_level_test"), nullptr);
  c.rig.mics[1]->fail_build("busy");
  EXPECT_EQ(c.error("set_selected_microphone", device("Mic B")),
            "Failed to update selected device: Failed to open recorder: failed to build input stream: busy");
  // The old name and index are back as a pair, while the unrelated always-on setting keeps its
  // value. No warmup is requested for a change that did not hold.
  auto s = c.settings();
  EXPECT_EQ(s.selected_microphone, "Mic A");
  EXPECT_EQ(s.selected_microphone_index, "0");
  EXPECT_TRUE(s.always_on_microphone);
  EXPECT_TRUE(c.requester->reasons.empty());
}

TEST(AudioCommandsTest, AFailedSaveFailsTheCommand) {
  AudioCommands c({"Mic A"});
  // Each request below is valid by itself, so the save is the step that fails.
  c.rig.break_settings_saves();
  struct Case {
    const char* command;
    Json body;
  } cases[] = {
      {"update_microphone_mode", Json{{"alwaysOn", false}}},
      {"change_recording_mode", Json{{"mode", "toggle"}}},
      {"set_selected_microphone", device("Mic A")},
      {"set_selected_output_device", device("Speakers")},
  };
  for (const auto& k : cases)
    EXPECT_TRUE(c.error(k.command, k.body).starts_with("Failed to save settings: ")) << k.command;
  EXPECT_TRUE(c.requester->reasons.empty());
}

TEST(AudioCommandsTest, RecordingModesSetTheSettingsAndTheMicrophoneMode) {
  AudioCommands c({"Mic A"});
  EXPECT_EQ(c.ok_value("change_recording_mode", Json{{"mode", "always_on"}}), nullptr);
  auto s = c.settings();
  // One mode string sets three settings together: always_on gives AlwaysOn, push_to_talk false and
  // always_on_microphone true. The manager follows at once and opens the stream.
  EXPECT_EQ(s.recording_mode, settings::RecordingMode::AlwaysOn);
  EXPECT_FALSE(s.push_to_talk);
  EXPECT_TRUE(s.always_on_microphone);
  EXPECT_EQ(c.rig.manager->mode(), audio::MicrophoneMode::AlwaysOn);
  EXPECT_TRUE(c.rig.manager->is_open());
  EXPECT_EQ(c.ok_value("get_microphone_mode"), true);

  EXPECT_EQ(c.ok_value("change_recording_mode", Json{{"mode", "push_to_talk"}}), nullptr);
  s = c.settings();
  EXPECT_TRUE(s.push_to_talk);
  EXPECT_FALSE(s.always_on_microphone);
  EXPECT_EQ(c.rig.manager->mode(), audio::MicrophoneMode::OnDemand);
  EXPECT_FALSE(c.rig.manager->is_open());

  // Variant names are case sensitive. The request is refused while its arguments are read, so the
  // list of reasons below still holds just the two successful changes.
  EXPECT_EQ(c.error("change_recording_mode", Json{{"mode", "Toggle"}}),
            "invalid args `mode` for command `change_recording_mode`: unknown variant `Toggle`, expected one of "
            "`toggle`, `push_to_talk`, `always_on`");
  EXPECT_EQ(c.requester->reasons, (std::vector<std::string>{"recording-mode-changed", "recording-mode-changed"}));

  // The manager is closed and on demand at this point, so switching to always on must open the
  // microphone; when that fails the setting stays off.
  c.rig.mics[0]->fail_build("busy");
  EXPECT_EQ(c.error("update_microphone_mode", Json{{"alwaysOn", true}}),
            "Failed to update microphone mode: Failed to open recorder: failed to build input stream: busy");
  EXPECT_FALSE(c.settings().always_on_microphone);
}

TEST(AudioCommandsTest, DuringADictationModeAndMicrophoneCommandsOnlyStoreTheSetting) {
  AudioCommands c({"Mic A", "Mic B"});
  // An operation id in the coordinator is what marks a dictation as running. Commands then save
  // the choice but leave the manager's mode and stream alone.
  c.rig.coordinator->operation_id = 3;
  EXPECT_EQ(c.ok_value("update_microphone_mode", Json{{"alwaysOn", true}}), nullptr);
  EXPECT_TRUE(c.settings().always_on_microphone);
  EXPECT_EQ(c.rig.manager->mode(), audio::MicrophoneMode::OnDemand);
  c.rig.mics[1]->fail_build("busy");  // nothing reopens, so nothing fails
  EXPECT_EQ(c.ok_value("set_selected_microphone", device("Mic B")), nullptr);
  EXPECT_EQ(c.settings().selected_microphone_index, "1");
  EXPECT_EQ(c.requester->reasons,
            (std::vector<std::string>{"microphone-mode-changed", "selected-microphone-changed"}));
}

// A mono 16-bit WAV of `count` samples at 8 kHz.
void write_wav(const fs::path& path, uint32_t count) {
  // Writes the low byte first, as WAV requires whatever the host's byte order: 1000 in two bytes
  // becomes e8 03.
  auto le = [](std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  // The RIFF size leaves out its own eight leading bytes: 36 bytes of remaining header plus two
  // per sample, so 100 samples give 236.
  le(out, 36 + count * 2, 4);
  out << "WAVEfmt ";
  // In order: format chunk length, PCM, one channel, sample rate, bytes per second (8000 * 2),
  // bytes per frame and bits per sample. The derived values must agree with the rate and width.
  le(out, 16, 4), le(out, 1, 2), le(out, 1, 2), le(out, 8000, 4), le(out, 16000, 4), le(out, 2, 2), le(out, 16, 2);
  out << "data";
  le(out, count * 2, 4);
  for (uint32_t i = 0; i < count; ++i) le(out, 1000, 2);
}

TEST(AudioCommandsTest, OutputDeviceChoice) {
  AudioCommands c;
  EXPECT_EQ(c.ok_value("get_selected_output_device"), "default");
  EXPECT_EQ(c.error("set_selected_output_device", device("Nope")), "Output device 'Nope' not found");
  // A list position is stored as the name the sound player looks for.
  EXPECT_EQ(c.ok_value("set_selected_output_device", device("1")), nullptr);
  EXPECT_EQ(c.ok_value("get_selected_output_device"), "Headphones");
  write_wav(c.rig.dir.path() / "marimba_start.wav", 100);
  // A second player over the same store and output shows that the saved name alone is enough to
  // route the sound to the chosen device.
  audio::FeedbackSounds sounds(c.rig.store, c.rig.output, c.rig.dir.path(), c.rig.dir.path());
  ASSERT_TRUE(sounds.play_sound_file(c.rig.dir.path() / "marimba_start.wav"));
  EXPECT_EQ(c.rig.speakers[0]->played().size(), 0u);
  EXPECT_EQ(c.rig.speakers[1]->played().size(), 1u);
  EXPECT_EQ(c.ok_value("set_selected_output_device", device("Speakers")), nullptr);
  EXPECT_EQ(c.ok_value("get_selected_output_device"), "Speakers");
  EXPECT_EQ(c.ok_value("set_selected_output_device", device("default")), nullptr);
  EXPECT_EQ(c.settings().selected_output_device, std::nullopt);
  // Choosing an output device has no bearing on recording, so it asks for no warmup.
  EXPECT_TRUE(c.requester->reasons.empty());
}

TEST(AudioCommandsTest, LevelTestAndRecordingState) {
  AudioCommands c;
  EXPECT_EQ(c.ok_value("is_recording"), false);
  ASSERT_EQ(c.ok_value("start_microphone_level_test"), nullptr);
  EXPECT_TRUE(c.rig.manager->is_open());
  EXPECT_EQ(c.ok_value("stop_microphone_level_test"), nullptr);
  EXPECT_FALSE(c.rig.manager->is_open());

  ASSERT_TRUE(c.rig.manager->try_start_recording("transcribe"));
  EXPECT_EQ(c.ok_value("is_recording"), true);
  // A level test may not start during a recording, and stopping one then is harmless: it succeeds
  // and leaves the recording's stream open.
  EXPECT_EQ(c.error("start_microphone_level_test"), "Cannot test microphone while recording is active");
  EXPECT_EQ(c.ok_value("stop_microphone_level_test"), nullptr);
  EXPECT_TRUE(c.rig.manager->is_open());
  EXPECT_TRUE(c.rig.manager->is_recording());

  // In always-on mode the stream was open before the test, so stopping the test must not close it.
  AudioCommands always({"Mic A"}, [](AppSettings& s) { s.always_on_microphone = true; });
  ASSERT_EQ(always.ok_value("start_microphone_level_test"), nullptr);
  EXPECT_EQ(always.ok_value("stop_microphone_level_test"), nullptr);
  EXPECT_TRUE(always.rig.manager->is_open());
}

TEST(AudioCommandsTest, ProbeAndCustomSounds) {
  AudioCommands c;
  EXPECT_EQ(c.ok_value("probe_microphone_access"), true);
  // The probe leaves no stream running behind it. Without a default device it answers false
  // instead of failing.
  EXPECT_FALSE(c.rig.mics[0]->streaming());
  c.rig.input->set_default(std::nullopt);
  EXPECT_EQ(c.ok_value("probe_microphone_access"), false);

  EXPECT_EQ(c.ok_value("check_custom_sounds").dump(), R"({"start":false,"stop":false})");
  // Custom sounds are looked for in the application's own folder under the data directory. The
  // one-byte file is enough because the command checks presence, not content.
  fs::path app_dir = c.rig.dir.path() / "com.quillora.desktop";
  fs::create_directories(app_dir);
  std::ofstream(app_dir / "custom_start.wav") << "x";
  EXPECT_EQ(c.ok_value("check_custom_sounds").dump(), R"({"start":true,"stop":false})");
}

}  // namespace
}  // namespace quillora::commands
