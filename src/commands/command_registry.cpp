/*
 * Runs the subsystems' registrars over a table made by CommandTable::declarations() and offers the
 * outcome in two forms. build_command_table() hands out a shared read-only table, or the first
 * refusal as an error. catalogue() runs the same registrars over a table of its own and turns the
 * commands into entries, which other tables are then checked against.
 */
#include "commands/command_registry.h"

#include <vector>

#include "commands/catalogue.h"

#include "commands/app_commands.h"
#include "commands/audio_commands.h"
#include "commands/auth_commands.h"
#include "commands/correction_commands.h"
#include "commands/dictation_commands.h"
#include "commands/export_commands.h"
#include "commands/feedback_commands.h"
#include "commands/general_commands.h"
#include "commands/history_commands.h"
#include "commands/insertion_commands.h"
#include "commands/llm_config_commands.h"
#include "commands/local_llm_commands.h"
#include "commands/meeting_commands.h"
#include "commands/model_commands.h"
#include "commands/note_commands.h"
#include "commands/settings_change_commands.h"
#include "commands/shell_commands.h"
#include "commands/shortcut_binding_commands.h"
#include "commands/shortcut_commands.h"
#include "commands/text_commands.h"

namespace quillora::commands {

namespace {

// The registrars share one signature, so the braced list deduces to a list of function pointers.
// The first refusal ends the loop, and commands added before it stay in the table.
Status register_all(CommandTable& table) {
  for (auto registrar : {register_settings_commands, register_general_commands, register_context_commands,
                         register_model_commands,
                         register_text_commands,
                         register_correction_commands,
                         register_feedback_commands,
                         register_audio_commands,
                         register_insertion_commands,
                         register_history_commands,
                         register_shortcut_commands,
                         register_dictation_commands,
                         register_shell_commands,
                         register_local_llm_commands,
                         register_note_commands,
                         register_meeting_commands,
                         register_settings_change_commands,
                         register_llm_config_commands,
                         register_app_commands,
                         register_auth_commands,
                         register_export_commands,
                         register_shortcut_binding_commands}) {
    if (auto added = registrar(table); !added) return added;
  }
  return ok();
}

}  // namespace

Result<std::shared_ptr<const CommandTable>> build_command_table() {
  auto table = std::make_shared<CommandTable>(CommandTable::declarations());
  if (auto added = register_all(*table); !added) return tl::unexpected(added.error());
  // Converting to a pointer to const ends registration, since add() is not a const method.
  return std::shared_ptr<const CommandTable>(std::move(table));
}

std::span<const CatalogueEntry> catalogue() {
  // Built once, on the first call, and not changed afterwards, so spans handed out earlier stay
  // valid.
  static const std::vector<CatalogueEntry> entries = [] {
    std::vector<CatalogueEntry> out;
    // The public constructor must not be used here: its default argument calls catalogue(), which
    // would re-enter the initialisation of `entries` while it is still running.
    CommandTable table = CommandTable::declarations();
    // A declaration that the table refuses is a fault of ours; the catalogue then ends
    // where it stopped and the tests that compare it with the registrations fail.
    (void)register_all(table);
    TypeCollection types;
    // commands() yields page order, so the entries do not depend on the order of the registrars.
    for (const Command* command : table.commands()) out.push_back(catalogue_entry(*command, types));
    return out;
  }();
  return entries;
}

}  // namespace quillora::commands
