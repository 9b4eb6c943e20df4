/*
 * Registers two synchronous commands that let a page trigger or toggle a transcription binding by
 * its id. The handlers only look up the objects they need in the application and pass them to the
 * dictation functions of the same names, whose result becomes the command's answer.
 */
#include "commands/dictation_commands.h"

#include "commands/command.h"
#include "dictation/binding_commands.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/transcription_coordinator.h"
#include "framework/app.h"

namespace quillora::commands {

Status register_dictation_commands(CommandTable& table) {
  using dictation::DictationPipeline;
  using dictation::TranscriptionCoordinator;
  Command commands[] = {
      sync_command("trigger_transcription_binding", params(app(), arg<std::string>("binding_id")),
                   [](std::shared_ptr<framework::App> app, std::string binding_id) -> Status {
                     // The coordinator is looked up on each call and handed over untested, so its
                     // absence is for the called function to handle.
                     return dictation::trigger_transcription_binding(app->state<TranscriptionCoordinator>(),
                                                                     binding_id);
                   }),
      sync_command("toggle_transcription_binding", params(app(), arg<std::string>("binding_id")),
                   [](std::shared_ptr<framework::App> app, std::string binding_id) -> Result<std::string> {
                     return dictation::toggle_transcription_binding(app->state<TranscriptionCoordinator>(),
                                                                    app->state<DictationPipeline>(), binding_id);
                   }),
  };
  // The first refused command ends the registration with its error.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
