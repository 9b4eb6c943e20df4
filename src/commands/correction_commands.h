#pragma once

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The correction-learning commands: the word diff and the counts (over the managed
// text::CorrectionTracker), the learned terms in the settings' custom words, and the
// clearing of adaptive learning (vocabulary store, glossary, custom words). A failed save
// is the command's error.
Status register_correction_commands(CommandTable& table);

}  // namespace quillora::commands
