/*
 * Provides the commands for microphones, recording mode, output device, feedback sounds and the
 * microphone test. Commands that change a device or mode work on two places, the live audio
 * manager and the stored settings, and the order of the two steps decides what remains after a
 * failure. While a dictation is active the manager is left alone and only the settings change.
 * Both microphone pairs, selected and clamshell, share one setter and one getter that receive the
 * settings members to use. After a successful microphone or mode change a warm-up is requested.
 */
#include "commands/audio_commands.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "audio/feedback_sounds.h"
#include "audio/recorder.h"
#include "audio/recording_manager.h"
#include "commands/command.h"
#include "core/log.h"
#include "core/paths.h"
#include "dictation/transcription_coordinator.h"
#include "diagnostics/views.h"
#include "framework/app.h"
#include "settings/settings_store.h"

namespace quillora::commands {

// Accepts exactly these three strings for a mode. It has to be declared before
// arg<settings::RecordingMode> is used further down.
template <>
struct JsonReader<settings::RecordingMode> {
  static ReadResult<settings::RecordingMode> read(const Json& v) {
    using settings::RecordingMode;
    return read_enum<RecordingMode>(v, {{"toggle", RecordingMode::Toggle},
                                        {"push_to_talk", RecordingMode::PushToTalk},
                                        {"always_on", RecordingMode::AlwaysOn}});
  }
};

namespace {

using audio::AudioRecordingManager;
using audio::MicrophoneMode;
using settings::AppSettings;
using settings::SettingsStore;
using Manager = std::shared_ptr<AudioRecordingManager>;
using Store = std::shared_ptr<SettingsStore>;
using App = std::shared_ptr<framework::App>;

constexpr std::string_view kTarget = "quillora_app_lib::commands::audio";
// Stands for no fixed device. It must equal the index with_default_entry() gives its first entry,
// since pages send that index back to the setters.
constexpr std::string_view kDefaultSelector = "default";

// A warm-up is optional: without an app or a registered requester the request is dropped and the
// calling command still succeeds.
void request_warmup(const App& app, std::string_view reason) {
  if (!app) return;
  if (auto requester = app->state<StartupWarmupRequester>()) requester->request_startup_warmup(reason);
}

// One change of the settings under the store's lock; a failed save fails the command.
Status save(SettingsStore& store, const std::function<void(AppSettings&)>& change) {
  auto saved = store.update_settings(change);
  if (!saved) return fail(fmt::format("Failed to save settings: {}", saved.error().message));
  return ok();
}

// Holds copies of the strings, so it stays valid after the device list it came from is gone.
struct Selected {
  std::string name;
  std::string index;
};

// Finds a device by index first and by name second. With a device at index "2" and another one
// named "2", the selector "2" picks the first. A name has to match exactly one device: two entries
// called "USB Mic" give the ambiguity error with a count of 2, because choosing one silently could
// open the wrong microphone.
Result<Selected> resolve_microphone_selector(AudioRecordingManager& manager, const std::string& selector) {
  auto devices = manager.list_input_devices();
  if (!devices) return fail(fmt::format("Failed to list audio devices: {}", devices.error().message));
  for (const auto& device : *devices)
    if (device.index == selector) return Selected{device.name, device.index};
  // The pointers refer to elements of the list above, which must not change while they are in use.
  std::vector<const audio::InputDeviceEntry*> named;
  for (const auto& device : *devices)
    if (device.name == selector) named.push_back(&device);
  if (named.size() == 1) return Selected{named[0]->name, named[0]->index};
  if (named.size() > 1)
    return fail(fmt::format("Microphone selector '{}' is ambiguous ({} matching devices)", selector, named.size()));
  return fail(fmt::format("Microphone selector '{}' did not match any available device", selector));
}

// Which settings pair a microphone command works on.
struct MicrophonePair {
  // Pointers to members let one function serve both pairs. In s.*pair.name the dot binds first, so
  // it reads as s.*(pair.name).
  std::optional<std::string> AppSettings::*name;
  std::optional<std::string> AppSettings::*index;
  std::string_view apply_error;
  std::string_view warmup_reason;
};

constexpr MicrophonePair kSelectedPair{&AppSettings::selected_microphone, &AppSettings::selected_microphone_index,
                                       "Failed to update selected device", "selected-microphone-changed"};
constexpr MicrophonePair kClamshellPair{&AppSettings::clamshell_microphone, &AppSettings::clamshell_microphone_index,
                                        "Failed to update clamshell microphone", "clamshell-microphone-changed"};

// Resolves the selector, saves the choice, then applies it to the manager. An unknown selector or
// a failed save returns before the stream is touched, and a failed apply restores the saved pair,
// so settings and stream do not drift apart. The warm-up is requested only after success.
Status set_microphone(const App& app, AudioRecordingManager& manager, SettingsStore& store,
                      const std::string& selector, const MicrophonePair& pair) {
  // Both stay empty for "default", which needs no device list and so works even when listing
  // fails.
  std::optional<std::string> name, index;
  if (selector != kDefaultSelector) {
    auto selected = resolve_microphone_selector(manager, selector);
    if (!selected) return tl::unexpected(selected.error());
    name = selected->name;
    index = selected->index;
  }
  // Read once before the save, so the decision below does not change halfway through this call.
  const bool in_session = is_dictation_session_active(app);
  std::optional<std::string> previous_name, previous_index;
  auto written = save(store, [&](AppSettings& s) {
    // The old values are taken inside the update, from the very record being changed. Reading them
    // beforehand could miss a change made in between, and the rollback would then bring back an
    // outdated choice.
    previous_name = s.*pair.name;
    previous_index = s.*pair.index;
    s.*pair.name = name;
    s.*pair.index = index;
  });
  if (!written) return written;
  // During a dictation the running stream keeps its device: only the choice is stored.
  if (!in_session) {
    if (auto applied = manager.update_selected_device(); !applied) {
      // Only this pair goes back, and only while it still holds what this call wrote.
      (void)store.update_settings_if([&](AppSettings& s) {
        // Example: this call wrote index "2" and another command stored "3" before the apply
        // failed. The values differ, so the newer choice is left as it is.
        if (s.*pair.name != name || s.*pair.index != index) return false;
        s.*pair.name = previous_name;
        s.*pair.index = previous_index;
        return true;
      });
      // The device error is what the caller gets, whether or not the rollback could be saved.
      return fail(fmt::format("{}: {}", pair.apply_error, applied.error().message));
    }
  }
  request_warmup(app, pair.warmup_reason);
  return ok();
}

// Returns a selector for the page, always as an index or "default". A stored index is returned as
// it is, without checking that the device is present. When only a name is stored, it is looked up
// in the current list; if it is missing, ambiguous or the list fails, the answer is "default"
// while the settings keep the name.
std::string get_microphone(AudioRecordingManager& manager, SettingsStore& store, const MicrophonePair& pair) {
  auto settings = store.get_settings();
  if (auto index = settings.*pair.index) return *index;
  if (auto name = settings.*pair.name) {
    if (auto resolved = resolve_microphone_selector(manager, *name)) return resolved->index;
  }
  return std::string(kDefaultSelector);
}

// Works for input and output lists alike, as it needs only an index and a name. An empty list
// still yields the default entry.
template <typename Entry>
std::vector<AudioDevice> with_default_entry(const std::vector<Entry>& entries) {
  std::vector<AudioDevice> out{{"default", "Default", true}};
  // Only the entry above is marked as default; a real device never is, even if the system
  // currently uses it as its default.
  for (const auto& entry : entries) out.push_back({entry.index, entry.name, false});
  return out;
}

// Puts the manager in the given mode, or leaves it alone during a dictation.
Status switch_mode(const App& app, AudioRecordingManager& manager, MicrophoneMode mode, bool log_steps) {
  // Success, not an error, so the caller goes on to store the setting although the running stream
  // keeps its mode.
  if (is_dictation_session_active(app)) return ok();
  if (log_steps) log::info(kTarget, "[MODE] calling update_mode...");
  if (auto updated = manager.update_mode(mode); !updated) {
    if (log_steps) log::info(kTarget, "[MODE] update_mode FAILED: {}", updated.error().message);
    return fail(fmt::format("Failed to update microphone mode: {}", updated.error().message));
  }
  if (log_steps) log::info(kTarget, "[MODE] update_mode OK");
  return ok();
}

bool custom_sound_exists(std::string_view name) {
  std::error_code error;
  // The error_code overload reports a failed lookup instead of throwing, and such a failure counts
  // as no file. For "start" the file is custom_start.wav in the app data directory.
  return std::filesystem::exists(paths::app_data_dir() / fmt::format("custom_{}.wav", name), error) && !error;
}

// The microphones and the recording mode.
std::vector<Command> microphone_commands() {
  return {
    sync_command("update_microphone_mode",
                 params(app(), state<AudioRecordingManager>("manager"), state<SettingsStore>("settings"),
                        arg<bool>("always_on")),
                 [](App app, Manager manager, Store store, bool always_on) -> Status {
                   log::info(kTarget, "[MODE] update_microphone_mode called: always_on={}", always_on);
                   log::info(kTarget, "[MODE] session_active={} stream_open={}", is_dictation_session_active(app),
                             manager->is_open());
                   auto mode = always_on ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
                   // The switch comes before the save, so a microphone that cannot change mode
                   // leaves the stored flag as it was.
                   if (auto switched = switch_mode(app, *manager, mode, true); !switched) return switched;
                   log::info(kTarget, "[MODE] writing settings...");
                   // Only this flag is written; recording_mode and push_to_talk keep their values.
                   if (auto saved = save(*store, [&](AppSettings& s) { s.always_on_microphone = always_on; });
                       !saved)
                     return saved;
                   log::info(kTarget, "[MODE] settings written, triggering warmup...");
                   request_warmup(app, "microphone-mode-changed");
                   log::info(kTarget, "[MODE] update_microphone_mode done");
                   return ok();
                 }),
    sync_command("change_recording_mode",
                 params(app(), state<AudioRecordingManager>("manager"), state<SettingsStore>("settings"),
                        arg<settings::RecordingMode>("mode")),
                 [](App app, Manager manager, Store store, settings::RecordingMode mode) -> Status {
                   log::info(kTarget, "[MODE] change_recording_mode called: {}", settings::debug_name(mode));
                   // The two switches the shortcut and the microphone read follow the mode.
                   const auto rule = dictation::recording_mode_rule(mode);
                   // The same rule drives both the live microphone and the flags saved below, so
                   // they agree on whether it is kept open.
                   auto mic_mode = rule.microphone_kept_open ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
                   if (auto switched = switch_mode(app, *manager, mic_mode, false); !switched) return switched;
                   if (auto saved = save(*store,
                                         [&](AppSettings& s) {
                                           // All three members change in one update, so no reader
                                           // of the store finds a new mode with the switches of
                                           // the old one.
                                           s.recording_mode = mode;
                                           s.push_to_talk = rule.hold_to_record;
                                           s.always_on_microphone = rule.microphone_kept_open;
                                         });
                       !saved)
                     return saved;
                   request_warmup(app, "recording-mode-changed");
                   log::info(kTarget, "[MODE] change_recording_mode done");
                   return ok();
                 }),
    sync_command("get_microphone_mode", params(state<SettingsStore>("settings")),
                 [](Store store) -> Result<bool> { return store->get_settings().always_on_microphone; }),
    sync_command("get_available_microphones", returns<std::vector<DescribedBy<&audio_device_type_info>>>(),
                 params(state<AudioRecordingManager>("manager")),
                 [](Manager manager) -> Result<std::vector<AudioDevice>> {
                   auto devices = manager->list_input_devices();
                   if (!devices) return fail(fmt::format("Failed to list audio devices: {}", devices.error().message));
                   return with_default_entry(*devices);
                 }),
    sync_command("set_selected_microphone",
                 params(app(), state<AudioRecordingManager>("manager"), state<SettingsStore>("settings"),
                        arg<std::string>("device_name")),
                 [](App app, Manager manager, Store store, std::string device_name) -> Status {
                   return set_microphone(app, *manager, *store, device_name, kSelectedPair);
                 }),
    sync_command("get_selected_microphone",
                 params(state<AudioRecordingManager>("manager"), state<SettingsStore>("settings")),
                 [](Manager manager, Store store) -> Result<std::string> {
                   return get_microphone(*manager, *store, kSelectedPair);
                 }),
  };
}

// The output devices and the feedback sounds.
std::vector<Command> output_commands() {
  return {
    sync_command("get_available_output_devices", returns<std::vector<DescribedBy<&audio_device_type_info>>>(),
                 params(state<AudioRecordingManager>("manager")),
                 [](Manager manager) -> Result<std::vector<AudioDevice>> {
                   auto devices = manager->list_output_devices();
                   if (!devices)
                     return fail(fmt::format("Failed to list output devices: {}", devices.error().message));
                   return with_default_entry(*devices);
                 }),
    sync_command("set_selected_output_device",
                 params(state<AudioRecordingManager>("manager"), state<SettingsStore>("settings"),
                        arg<std::string>("device_name")),
                 [](Manager manager, Store store, std::string device_name) -> Status {
                   // Stays empty for "default"; get_selected_output_device turns the empty value
                   // back into that word.
                   std::optional<std::string> stored;
                   if (device_name != kDefaultSelector) {
                     auto devices = manager->list_output_devices();
                     if (!devices)
                       return fail(fmt::format("Failed to list output devices: {}", devices.error().message));
                     // The sound player finds its device by name: a list position is
                     // stored as the name of the device it points at.
                     for (const auto& device : *devices)
                       if (device.index == device_name) stored = device.name;
                     // Names are tried only when no index matched. Unlike for microphones, several
                     // devices with one name are accepted here, because the name is all that gets
                     // stored.
                     if (!stored)
                       for (const auto& device : *devices)
                         if (device.name == device_name) stored = device.name;
                     if (!stored) return fail(fmt::format("Output device '{}' not found", device_name));
                   }
                   return save(*store, [&](AppSettings& s) { s.selected_output_device = stored; });
                 }),
    sync_command("get_selected_output_device", params(state<SettingsStore>("settings")),
                 [](Store store) -> Result<std::string> {
                   return store->get_settings().selected_output_device.value_or(std::string(kDefaultSelector));
                 }),
    async_command("play_test_sound", params(state<audio::FeedbackSounds>("sounds"), arg<std::string>("sound_type")),
                  [](std::shared_ptr<audio::FeedbackSounds> sounds, std::string sound_type) {
                    // The shared pointer is held by value, so the sounds object lives at least
                    // until this call returns.
                    sounds->play_test_sound(sound_type);
                  }),
    sync_command("check_custom_sounds", returns<&custom_sounds_type_info>(), params(),
                 [] { return CustomSounds{custom_sound_exists("start"), custom_sound_exists("stop")}; }),
  };
}

// The clamshell microphone, whether a recording runs, the level test and the access probe.
std::vector<Command> level_test_commands() {
  return {
    sync_command("set_clamshell_microphone",
                 params(app(), state<AudioRecordingManager>("manager"), state<SettingsStore>("settings"),
                        arg<std::string>("device_name")),
                 [](App app, Manager manager, Store store, std::string device_name) -> Status {
                   return set_microphone(app, *manager, *store, device_name, kClamshellPair);
                 }),
    sync_command("get_clamshell_microphone",
                 params(state<AudioRecordingManager>("manager"), state<SettingsStore>("settings")),
                 [](Manager manager, Store store) -> Result<std::string> {
                   return get_microphone(*manager, *store, kClamshellPair);
                 }),
    sync_command("is_recording", params(state<AudioRecordingManager>("manager")),
                 [](Manager manager) { return manager->is_recording(); }),
    sync_command("start_microphone_level_test", params(state<AudioRecordingManager>("manager")),
                 [](Manager manager) -> Status {
                   // The test and a recording would use the same manager and its stream, so a
                   // running recording has priority.
                   if (manager->is_recording()) return fail("Cannot test microphone while recording is active");
                   // The stream is opened before the test flag is set; if opening fails, the flag
                   // is left untouched.
                   if (auto opened = manager->start_microphone_stream(); !opened)
                     return fail(fmt::format("Failed to start microphone test: {}", opened.error().message));
                   manager->set_level_test(true);
                   return ok();
                 }),
    sync_command("stop_microphone_level_test",
                 params(state<AudioRecordingManager>("manager"), state<SettingsStore>("settings")),
                 [](Manager manager, Store store) -> Status {
                   // The flag is cleared first and in every case, also when the stream stays open
                   // afterwards.
                   manager->set_level_test(false);
                   // With the always-on setting the stream is meant to stay open. Otherwise it is
                   // closed unless a recording has started since the test began.
                   if (!store->get_settings().always_on_microphone) manager->stop_microphone_stream_unless_recording();
                   return ok();
                 }),
    sync_command("probe_microphone_access", doc(" Whether the default input device really opens."),
                 params(state<platform::AudioHost>("audio_host")),
                 [](std::shared_ptr<platform::AudioHost> host) {
                   // Uses a recorder of its own on the audio host, so the manager's stream and
                   // mode are not involved.
                   audio::AudioRecorder recorder(std::move(host));
                   // Failing to open is the answer to the probe, so it is logged and returned as
                   // false and not as a command error.
                   if (auto opened = recorder.open(); !opened) {
                     log::warn(kTarget, "[mic-probe] Failed to open input device: {}", opened.error().message);
                     return false;
                   }
                   recorder.close();
                   return true;
                 }),
  };
}

}  // namespace

// The member names must match those in audio_device_type_info(), which describes this JSON to the
// pages.
OrderedJson to_json(const AudioDevice& device) {
  return OrderedJson{{"index", device.index}, {"name", device.name}, {"is_default", device.is_default}};
}

OrderedJson to_json(const CustomSounds& sounds) {
  return OrderedJson{{"start", sounds.start}, {"stop", sounds.stop}};
}

// A session counts as active while the coordinator reports an operation id. Without an app or a
// registered coordinator the answer is false, so device changes are then applied at once. The
// result is a snapshot and may be outdated as soon as it is returned.
bool is_dictation_session_active(const std::shared_ptr<framework::App>& app) {
  auto coordinator = app ? app->state<diagnostics::CoordinatorView>() : nullptr;
  return coordinator && coordinator->read_current().operation_id.has_value();
}

Status register_audio_commands(CommandTable& table) {
  // The three builders have the same signature, so the list holds plain function pointers. Each
  // returned vector lives for the whole inner loop, which allows its commands to be moved out. The
  // first refusal ends the registration with that error.
  for (auto group : {microphone_commands, output_commands, level_test_commands})
    for (auto& command : group())
      if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

// Describes the JSON form of AudioDevice for the commands that return device lists. A member added
// to to_json() has to be added here with the same name and type.
TypeRef audio_device_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"AudioDevice", "quillora::commands::AudioDevice"}, {"src/commands/audio_commands.h", 28, 8},
                       [] {
                         return record_of(
                             {{"index", str()}, {"name", str()}, {"is_default", boolean()}});
                       });
}

// Counterpart of to_json(const CustomSounds&): both list start and stop and have to change
// together.
TypeRef custom_sounds_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"CustomSounds", "quillora::commands::CustomSounds"}, {"src/commands/audio_commands.h", 36, 8},
                       [] { return record_of({{"start", boolean()}, {"stop", boolean()}}); });
}

}  // namespace quillora::commands
