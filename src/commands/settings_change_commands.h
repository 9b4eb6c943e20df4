#pragma once

#include <functional>
#include <string>

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The tray menu rebuilt in its idle form with the labels of a language. The shell
// registers it as managed state once the tray exists; without it nothing is relabelled.
struct TrayMenuLabels {
  std::function<void(const std::string& language)> rebuild_idle_menu;
};

// One command per setting (change_<key>_setting): each is one update of the settings
// record, then its side effect (events, autostart entry, overlay placement, tray menu,
// the post-processing shortcut); and get_keyboard_implementation.
Status register_settings_change_commands(CommandTable& table);

}  // namespace quillora::commands
