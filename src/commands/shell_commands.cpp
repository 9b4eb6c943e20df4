#include "commands/shell_commands.h"

#include "commands/command.h"
#include "config/shell_controls.h"
#include "config/startup_warmup_status.h"
#include "settings/settings_store.h"

namespace quillora::commands {

Status register_shell_commands(CommandTable& table) {
  Command commands[] = {
      // The stored record, never a fresh evaluation; a text the JSON writer refuses
      // fails the call with the writer's message.
      sync_command("get_startup_warmup_status", returns<config::StartupWarmupStatus>(),
                   params(state<config::StartupWarmupStatusView>("warmup")),
                   [](std::shared_ptr<config::StartupWarmupStatusView> warmup) -> Result<OrderedJson> {
                     return warmup->startup_warmup_status_json();
                   }),
      // The icon follows only a saved setting: a failed save is answered with its error
      // and changes nothing else.
      sync_command("change_show_tray_icon_setting",
                   params(app(), state<settings::SettingsStore>("settings"), arg<bool>("enabled")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<settings::SettingsStore> store,
                      bool enabled) -> Status {
                     auto saved = store->update_settings([&](settings::AppSettings& s) { s.show_tray_icon = enabled; });
                     if (!saved) return fail(fmt::format("Failed to save settings: {}", saved.error().message));
                     if (auto tray = app->state<config::TrayIconSetting>()) tray->apply_show_tray_icon(enabled);
                     return ok();
                   }),
  };
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
