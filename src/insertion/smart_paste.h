#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "insertion/app_context_state.h"
#include "platform/caret_text.h"

// Fits a dictated text to where it goes: a code target loses a final full stop; any
// other target gets a leading space and its first letter's case from the text just
// before the caret. Never fails: whatever cannot be read leaves the text unchanged.
namespace quillora::insertion {

// How long what a paste put into a window is taken for the text before its caret.
inline constexpr std::chrono::minutes kLastInsertionKept{2};

// Where the text before the caret cannot be read: what the last paste put into the same
// window, while nothing can have moved the caret since. The user's presses are the
// evidence: none of theirs (a key other than a modifier, a click, anywhere) between that
// paste and this dictation's start, the press that started it aside. Without a watch on
// the presses, another window, or after kLastInsertionKept: none.
std::optional<std::string> remembered_before_caret(const std::optional<LastInsertion>& last,
                                                   std::optional<uint64_t> window,
                                                   std::chrono::steady_clock::time_point now,
                                                   platform::CaretTextReader* caret,
                                                   std::optional<uint32_t> process = std::nullopt);

// The paste's view of the window it pastes into, for remembered_before_caret().
struct PasteWindow {
  std::optional<LastInsertion> last;
  std::optional<uint64_t> window;
  std::chrono::steady_clock::time_point now;
  std::optional<uint32_t> process;  // the window's process
};

std::string apply_smart_paste(std::string text, context::AppContextCategory category, platform::CaretTextReader* caret,
                              const PasteWindow* target = nullptr);
std::string strip_code_trailing_period(const std::string& text);
// The adjusted text and the names of the rules applied ("leading-space", "capitalize",
// "lowercase").
std::pair<std::string, std::vector<std::string>> apply_cursor_context(const std::string& text,
                                                                      const std::string& before);

}  // namespace quillora::insertion
