#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "platform/caret_text.h"

// Fits a dictated text to where it goes: a code target loses a final full stop; any
// other target gets a leading space and its first letter's case from the text just
// before the caret. Never fails: whatever cannot be read leaves the text unchanged.
namespace quillora::insertion {

std::string apply_smart_paste(std::string text, context::AppContextCategory category, platform::CaretTextReader* caret);
std::string strip_code_trailing_period(const std::string& text);
// The adjusted text and the names of the rules applied ("leading-space", "capitalize",
// "lowercase").
std::pair<std::string, std::vector<std::string>> apply_cursor_context(const std::string& text,
                                                                      const std::string& before);

}  // namespace quillora::insertion
