/*
 * Offers the start and stop of key capture as two page commands, each a thin call into the managed
 * ShortcutService whose Status becomes the command's answer.
 */
#include "commands/shortcut_commands.h"

#include "commands/command.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::commands {

// The dispatcher's allow-list keeps both to the main window, where the capture's events go.
Status register_shortcut_commands(CommandTable& table) {
  Command commands[] = {
      sync_command("start_native_keyboard_recording",
                   doc(" Starts reporting key combinations for a binding that is being recorded."),
                   params(state<shortcuts::ShortcutService>("shortcuts"), arg<std::string>("binding_id")),
                   [](std::shared_ptr<shortcuts::ShortcutService> service, std::string binding_id) -> Status {
                     // The id is passed on as received; it is not looked up in the settings here.
                     return service->start_native_keyboard_recording(binding_id);
                   }),
      sync_command("stop_native_keyboard_recording", doc(" Stops reporting key combinations."),
                   params(state<shortcuts::ShortcutService>("shortcuts")),
                   [](std::shared_ptr<shortcuts::ShortcutService> service) -> Status {
                     return service->stop_native_keyboard_recording();
                   }),
  };
  // The first refused command ends the registration with its error, and commands added earlier are
  // not removed here.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
