#pragma once

#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/json.h"
#include "core/result.h"
#include "core/type_collection.h"

namespace quillora::commands {

// The correction-learning commands: the word diff and the counts (over the managed
// text::CorrectionTracker), the learned terms in the settings' custom words, and the
// clearing of adaptive learning (vocabulary store, glossary, custom words). A failed save
// is the command's error.
Status register_correction_commands(CommandTable& table);

// The learned vocabulary profile get_user_profile answers: the settings' custom words.
OrderedJson user_profile_json(const std::vector<std::string>& custom_words);
// Its type description for the pages (see core/type_collection.h).
TypeRef user_profile_type_info(TypeCollection& types);

}  // namespace quillora::commands
