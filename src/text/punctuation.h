#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"

namespace quillora::text {

// The punctuation stage: tidies spaces, closes a finished sentence with "." or "?",
// capitalises the first letter and, for e-mail targets, sets a greeting line and a
// sign-off apart as paragraphs. Code targets are left alone; chat targets only get their
// spacing tidied. `samples` (16 kHz mono) decide whether the dictation ended on a pause
// of at least 420 ms; without them it always counts as one. Never fails.
std::string fix_punctuation(std::string_view text, context::AppContextCategory category,
                            std::optional<std::span<const float>> samples = std::nullopt);

// The words of the text split at white space, each reduced to its letters, numbers and
// apostrophes (' and ’) and lower-cased; pieces that become empty are skipped.
std::vector<std::string> cleaned_lowercase_words(std::string_view text);

}  // namespace quillora::text
