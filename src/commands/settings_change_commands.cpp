/*
 * Builds the commands that each change one stored setting, plus one that reads the keyboard
 * implementation. Plain booleans come from a table and plain enumerations from a factory, while
 * settings that need more work have their own handlers. A handler prepares its value, saves it
 * through save_settings_change, and only then updates the rest of the program: the event, the
 * autostart entry, the overlay, the shortcut or the tray menu. A failed save returns before those
 * steps, so they do not act on a value that was not stored.
 */
#include "commands/settings_change_commands.h"

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/settings_access.h"
#include "core/log.h"
#include "core/text.h"
#include "insertion/recording_overlay.h"
#include "platform/autostart.h"
#include "settings/external_script.h"
#include "settings/language_normalization.h"
#include "settings/settings_store.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::commands {

namespace {

using settings::AppSettings;
using settings::SettingsStore;
using AppPtr = std::shared_ptr<framework::App>;
using Store = std::shared_ptr<SettingsStore>;

// The stored name of an enumeration value, or the fallback with a warning that quotes
// the text received. Names are compared exactly.
template <typename E>
E enum_or_fallback(const std::string& text, E fallback, std::string_view what) {
  // An unknown name is not an error to the caller: the command goes on to save the fallback over
  // the earlier choice and can still answer success. The warning is then the trace of what was
  // really sent.
  if (auto value = settings::parse_enum_name<E>(text)) return *value;
  log::warn(kShortcutTarget, "Invalid {} '{}', defaulting to {}", what, text, settings::json_name(fallback));
  return fallback;
}

// A boolean setting: one member, and whether the change is announced.
struct BooleanSetting {
  // The name the page calls. The views in this struct point at string literals, so a row can be
  // copied into a handler that outlives the registration.
  std::string_view command;
  // The setting name sent in the event; it is read only when announce is true.
  std::string_view key;
  // A pointer to member, which lets one handler body write whichever boolean the row names.
  bool AppSettings::*member;
  bool announce;
};

// A boolean that needs nothing beyond the save, and perhaps the event, takes one row here. One
// with a further effect, such as autostart, needs its own handler below.
constexpr BooleanSetting kBooleanSettings[] = {
    {"change_ptt_setting", "push_to_talk", &AppSettings::push_to_talk, false},
    {"change_audio_feedback_setting", "audio_feedback", &AppSettings::audio_feedback, false},
    {"change_start_hidden_setting", "start_hidden", &AppSettings::start_hidden, true},
    {"change_translate_to_english_setting", "translate_to_english", &AppSettings::translate_to_english, false},
    {"change_debug_mode_setting", "debug_mode", &AppSettings::debug_mode, true},
    {"change_save_audio_recordings_setting", "save_audio_recordings", &AppSettings::save_audio_recordings, false},
    {"change_auto_submit_setting", "auto_submit", &AppSettings::auto_submit, false},
    {"change_experimental_enabled_setting", "experimental_enabled", &AppSettings::experimental_enabled, false},
    {"change_mute_while_recording_setting", "mute_while_recording", &AppSettings::mute_while_recording, false},
    {"change_append_trailing_space_setting", "append_trailing_space", &AppSettings::append_trailing_space, false},
    {"change_update_checks_setting", "update_checks_enabled", &AppSettings::update_checks_enabled, true},
    {"change_wake_word_enabled_setting", "wake_word_enabled", &AppSettings::wake_word_enabled, false},
};

// An enumerated setting: the member, its fallback and how the warning names it.
template <typename E>
Command enum_setting(std::string_view command, std::string_view argument, E AppSettings::*member, E fallback,
                     std::string_view what) {
  // The handler keeps `what` as a view for as long as the command exists, so callers must pass
  // text with static lifetime, such as a literal. The command name is copied into a string.
  return sync_command(std::string(command), params(state<SettingsStore>("settings"), arg<std::string>(argument)),
                      [member, fallback, what](Store store, std::string text) -> Status {
                        // Parsed before the update starts, so the store's lock is not held while a
                        // warning is logged.
                        const E value = enum_or_fallback(text, fallback, what);
                        return save_settings_change(*store, [&](AppSettings& s) { s.*member = value; });
                      });
}

}  // namespace

Status register_settings_change_commands(CommandTable& table) {
  std::vector<Command> commands;
  // Each handler captures its own copy of the row. For the debug mode row, a call with false
  // writes s.debug_mode = false, saves, and then emits "debug_mode" with false.
  for (const BooleanSetting& setting : kBooleanSettings) {
    commands.push_back(sync_command(std::string(setting.command),
                                    params(app(), state<SettingsStore>("settings"), arg<bool>("enabled")),
                                    [setting](AppPtr app, Store store, bool enabled) -> Status {
                                      auto saved = save_settings_change(
                                          *store, [&](AppSettings& s) { s.*setting.member = enabled; });
                                      // Leaving here keeps the windows from being told of a value
                                      // that was not stored.
                                      if (!saved) return saved;
                                      if (setting.announce) emit_settings_changed(*app, setting.key, enabled);
                                      return ok();
                                    }));
  }

  commands.push_back(sync_command("change_audio_feedback_volume_setting",
                                  params(state<SettingsStore>("settings"), arg<float>("volume")),
                                  [](Store store, float volume) -> Status {
                                    return save_settings_change(
                                        *store, [&](AppSettings& s) { s.audio_feedback_volume = volume; });
                                  }));
  // An unknown theme name is stored as Marimba.
  commands.push_back(enum_setting("change_sound_theme_setting", "theme", &AppSettings::sound_theme,
                                  settings::SoundTheme::Marimba, "sound theme"));
  commands.push_back(sync_command(
      "change_autostart_setting", params(app(), state<SettingsStore>("settings"), arg<bool>("enabled")),
      [](AppPtr app, Store store, bool enabled) -> Status {
        // Saved before the system entry is touched, so a failed save leaves that entry as it was.
        auto saved = save_settings_change(*store, [&](AppSettings& s) { s.autostart_enabled = enabled; });
        if (!saved) return saved;
        // The entry's own outcome does not change the saved choice.
        if (auto autostart = app->state<platform::Autostart>()) (void)(enabled ? autostart->enable() : autostart->disable());
        // Sent even when there is no Autostart state or its call failed, because the event reports
        // the saved choice and not the state of the system entry.
        emit_settings_changed(*app, "autostart_enabled", enabled);
        return ok();
      }));
  commands.push_back(sync_command("change_selected_language_setting",
                                  params(state<SettingsStore>("settings"), arg<std::string>("language")),
                                  [](Store store, std::string language) -> Status {
                                    // Normalized before the update, and the result is what gets
                                    // stored, so a page that reads the setting back may see other
                                    // text than it sent.
                                    const std::string normalized = settings::normalize_transcription_language(language);
                                    return save_settings_change(
                                        *store, [&](AppSettings& s) { s.selected_language = normalized; });
                                  }));
  commands.push_back(sync_command(
      "change_overlay_position_setting", params(app(), state<SettingsStore>("settings"), arg<std::string>("position")),
      [](AppPtr app, Store store, std::string text) -> Status {
        // Handled here and not through enum_setting because the overlay has to be moved after the
        // save. An unknown position becomes Bottom.
        const auto position = enum_or_fallback(text, settings::OverlayPosition::Bottom, "overlay position");
        auto saved = save_settings_change(*store, [&](AppSettings& s) { s.overlay_position = position; });
        if (!saved) return saved;
        // place() is given no position, so it must come after the save, when the store already
        // holds the new one. Without an overlay in the app state the choice is just saved.
        if (auto overlay = app->state<insertion::RecordingOverlay>()) overlay->place();
        return ok();
      }));
  commands.push_back(sync_command("change_word_correction_threshold_setting",
                                  params(state<SettingsStore>("settings"), arg<double>("threshold")),
                                  [](Store store, double threshold) -> Status {
                                    return save_settings_change(
                                        *store, [&](AppSettings& s) { s.word_correction_threshold = threshold; });
                                  }));
  // The adaptive switches store false whatever the page sends; the argument is still required.
  for (auto [name, member] : {std::pair{"change_adaptive_vocabulary_enabled_setting",
                                        &AppSettings::adaptive_vocabulary_enabled},
                              std::pair{"change_adaptive_voice_profile_enabled_setting",
                                        &AppSettings::adaptive_voice_profile_enabled}}) {
    // The member pointer is captured with an initializer because C++17 does not let a lambda
    // capture a structured binding by its plain name. The argument is named "_enabled" here,
    // unlike the other switches, and the page must send it under that name.
    commands.push_back(sync_command(name, params(state<SettingsStore>("settings"), arg<bool>("_enabled")),
                                    [member = member](Store store, bool) -> Status {
                                      return save_settings_change(*store, [&](AppSettings& s) { s.*member = false; });
                                    }));
  }
  // An unknown paste method is stored as CtrlV.
  commands.push_back(enum_setting("change_paste_method_setting", "method", &AppSettings::paste_method,
                                  settings::PasteMethod::CtrlV, "paste method"));
  commands.push_back(enum_setting("change_typing_tool_setting", "tool", &AppSettings::typing_tool,
                                  settings::TypingTool::Auto, "typing tool"));
  commands.push_back(sync_command(
      "change_external_script_path_setting",
      params(state<SettingsStore>("settings"), arg<std::optional<std::string>>("path")),
      [](Store store, std::optional<std::string> path) -> Status {
        // Stays empty when the path is missing or holds only whitespace, and saving it empty
        // clears the earlier script path. So a null path and "   " have the same effect.
        std::optional<std::string> stored;
        if (path) {
          const std::string trimmed(trim_unicode_whitespace(*path));
          if (!trimmed.empty()) {
            // A path that is not blank must resolve before anything is written; if it does not,
            // the command fails with the resolver's error and the earlier path is kept. What gets
            // stored is the resolver's answer, not the text the page sent.
            auto resolved = settings::resolve_external_script_path(trimmed);
            if (!resolved) return tl::unexpected(resolved.error());
            stored = *resolved;
          }
        }
        return save_settings_change(*store, [&](AppSettings& s) { s.external_script_path = stored; });
      }));
  // An unknown name is stored as DontModify.
  commands.push_back(enum_setting("change_clipboard_handling_setting", "handling", &AppSettings::clipboard_handling,
                                  settings::ClipboardHandling::DontModify, "clipboard handling"));
  commands.push_back(enum_setting("change_auto_submit_key_setting", "key", &AppSettings::auto_submit_key,
                                  settings::AutoSubmitKey::Enter, "auto submit key"));
  commands.push_back(sync_command(
      "change_post_process_enabled_setting", params(app(), state<SettingsStore>("settings"), arg<bool>("enabled")),
      [](AppPtr app, Store store, bool enabled) -> Status {
        // Copied out during the update, so the flag is written and the binding is read from the
        // same record under one lock. The copy is then used after the lock has been released.
        std::optional<settings::ShortcutBinding> binding;
        auto saved = save_settings_change(*store, [&](AppSettings& s) {
          s.post_process_enabled = enabled;
          // A record without this binding leaves the copy empty; the flag is still saved and no
          // shortcut is touched.
          if (auto it = s.bindings.find("transcribe_with_post_process"); it != s.bindings.end()) binding = it->second;
        });
        if (!saved) return saved;
        auto service = app->state<shortcuts::ShortcutService>();
        // Both are needed to act on the shortcut: the binding says which one, the service does the
        // work. Switching on registers it and switching off unregisters it.
        if (binding && service) {
          // The backend's answer does not change the saved choice.
          (void)(enabled ? service->register_shortcut(*binding) : service->unregister_shortcut(*binding));
        }
        return ok();
      }));
  commands.push_back(sync_command(
      "change_app_language_setting", params(app(), state<SettingsStore>("settings"), arg<std::string>("language")),
      [](AppPtr app, Store store, std::string language) -> Status {
        // The language is stored as received, without the normalization that the transcription
        // language gets.
        auto saved = save_settings_change(*store, [&](AppSettings& s) { s.app_language = language; });
        if (!saved) return saved;
        // Two things may be missing, the tray labels in the app state and the rebuild callback
        // inside them, and the callback must be checked before it is called. The new language is
        // passed in directly, so the rebuild need not read it from the store.
        if (auto tray = app->state<TrayMenuLabels>(); tray && tray->rebuild_idle_menu) tray->rebuild_idle_menu(language);
        return ok();
      }));
  commands.push_back(sync_command("get_keyboard_implementation", doc(" Returns the current keyboard implementation."),
                                  params(state<SettingsStore>("settings")),
                                  [](Store store) -> std::string {
                                    // Reads without writing. The enumeration's stored name is
                                    // copied into a string that the answer owns.
                                    return std::string(
                                        settings::json_name(store->get_settings().keyboard_implementation));
                                  }));

  // Registration starts only after the whole list is built, and follows the order of the list. The
  // first failure is returned at once; commands added before it stay in the table and the later
  // ones are not added.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
