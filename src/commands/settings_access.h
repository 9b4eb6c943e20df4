#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "framework/app.h"
#include "settings/settings_store.h"

// What the settings commands share: one change of the record under the store's
// process-wide lock, whose failed save is the command's error, and the
// "settings-changed" event.
namespace quillora::commands {

// The log target of the settings, binding and configuration commands.
inline constexpr std::string_view kShortcutTarget = "quillora_app_lib::shortcut";
// The log target of the general, export and sign-in commands.
inline constexpr std::string_view kCommandsTarget = "quillora_app_lib::commands";

// Reads, changes and writes the record under the store's lock. A failed save answers
// "Failed to save settings: {}"; nothing after it should run.
Status save_settings_change(settings::SettingsStore& store, const std::function<void(settings::AppSettings&)>& change);
// The same, giving the record as written.
Result<settings::AppSettings> save_settings_change_read(settings::SettingsStore& store,
                                                        const std::function<void(settings::AppSettings&)>& change);

// The same for a change that may be refused: `change` answers the refusal text (the
// record is then not written and the text is the command's error) or nothing.
Status save_checked_settings_change(settings::SettingsStore& store,
                                    const std::function<std::optional<std::string>(settings::AppSettings&)>& change);

// The same for a change that may be refused: `change` answers the refusal text (the
// record is then not written and the text is the command's error) or nothing.
Status save_checked_settings_change(settings::SettingsStore& store,
                                    const std::function<std::optional<std::string>(settings::AppSettings&)>& change);

// "settings-changed" {"setting": key, "value": value} to every window.
void emit_settings_changed(framework::App& app, std::string_view key, OrderedJson value);

}  // namespace quillora::commands
