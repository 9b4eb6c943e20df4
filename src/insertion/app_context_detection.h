#pragma once

#include <optional>
#include <string_view>

#include "context/app_context.h"
#include "core/clock.h"
#include "platform/foreground_window.h"

// Which application the user works in and what kind it is. Stateless: every call asks
// the window system afresh; any thread.
namespace quillora::insertion {

// The foreground application's context. Never fails: whatever cannot be read is left
// absent (the category unknown).
context::AppTranscriptionContext detect_app_context(platform::ForegroundWindow& foreground,
                                                    const Clock& clock = system_clock());

// The category of a process file name (trimmed and ASCII-lower-cased first): the
// Windows table and ours for Linux; unknown for any other name.
context::AppContextCategory category_for_process(std::string_view process_name);

// How a terminal program takes text: by its clipboard key, or typed, for terminals that
// have none (their Ctrl+V and Ctrl+Shift+V type a control character). A terminal the
// table does not name gets Ctrl+Shift+V, the key most take, and only its reading the
// text says that it took it (unlisted_ctrl_shift_v).
enum class TerminalPaste { not_a_terminal, ctrl_shift_v, typed, unlisted_ctrl_shift_v };

// Which of the Linux table's terminals a program or window instance name is (trimmed and
// ASCII-lower-cased first); not_a_terminal for every other name.
TerminalPaste terminal_paste_for_process(std::string_view process_name);

// Which terminal a window is: by its class, its instance name, the script its program
// runs or its program's file name, in that order. A window the table does not know is a
// terminal (unlisted_ctrl_shift_v) when its class has "term" in it, or when its program
// holds a pseudo-terminal and is none of the other tables' programs (an editor or an IDE
// with a terminal inside keeps its keys).
TerminalPaste terminal_paste_for_window(const platform::ForegroundReading& window);

// The program the user started behind a window: the script an interpreter runs, else
// the executable's file name; empty when neither is known.
std::string program_name_of(const platform::ForegroundReading& window);

// email, chat, notes or code from keywords of a window title; none when none matches.
std::optional<context::AppContextCategory> classify_title_keywords(std::string_view title);

// The programming language a title names by a file extension (or a word such as "go").
std::optional<context::CodeLanguage> detect_code_language(std::string_view title);

}  // namespace quillora::insertion
