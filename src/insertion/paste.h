#pragma once

#include <string>

#include "core/result.h"
#include "insertion/insertion_services.h"

// Puts a finished text into the focused application by the configured paste method,
// with the user's clipboard saved and put back. Runs on its caller's thread (the main
// thread for dictations) and blocks it for the whole paste.
namespace quillora::insertion {

inline constexpr std::string_view kClipboardLogTarget = "quillora_app_lib::platform::clipboard";
// How long a restore waits, beyond its delay, for the target to read our text. A browser
// on a loaded machine has been seen to ask for it more than 2 s after the paste keys.
inline constexpr std::chrono::milliseconds kRestoreReadWait{5000};
inline constexpr std::chrono::milliseconds kRestorePoll{50};
// How long the paste waits for a terminal the table does not name to ask for the text its
// Ctrl+Shift+V pastes. Terminals ask as they handle the key.
inline constexpr std::chrono::milliseconds kUnlistedTerminalReadWait{3000};
// The code of a failed paste that left its text on the clipboard (its key combination
// failed after the clipboard was written).
inline constexpr std::string_view kTextLeftOnClipboard = "PASTE_TEXT_LEFT_ON_CLIPBOARD";
// One of Quillora's own windows had the focus (the target closed or lost it, or the
// dictation was made from our window): nothing was sent, and the notice says where the
// text is instead.
inline constexpr std::string_view kOwnWindowFocused = "PASTE_OWN_WINDOW_FOCUSED";
inline constexpr std::string_view kOwnWindowFocusedReason =
    "Quillora's own window has the focus; the text was not pasted";

// The notice of a paste that went in while formats of the user's clipboard could not be
// saved (its owner went away or stopped answering, or it was over the limit) or put back:
// its message names them (`over the limit` when only the text was kept).
inline constexpr std::string_view kClipboardFormatsLost = "CLIPBOARD_FORMATS_LOST";

Status paste(std::string text, const InsertionServices& services);

// The HTML fragment of the e-mail case: &, <, > escaped, line feeds as <br>, in a <span>.
std::string html_fragment(std::string_view text);

// Puts the saved clipboard back after `delay` when the clipboard still holds our text, once a
// reader has fetched it (or kRestoreReadWait has passed). A newer paste cancels it.
void restore_clipboard_later(const InsertionServices& services, uint64_t ticket, std::chrono::milliseconds delay);

// Ctrl+C into the focused application, for command mode.
Status copy_selection_blocking(const InsertionServices& services);

}  // namespace quillora::insertion
