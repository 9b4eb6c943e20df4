#include "commands/command_registry.h"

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

Result<std::shared_ptr<const CommandTable>> build_command_table() {
  auto table = std::make_shared<CommandTable>();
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
    if (auto added = registrar(*table); !added) return tl::unexpected(added.error());
  }
  return std::shared_ptr<const CommandTable>(std::move(table));
}

}  // namespace quillora::commands
