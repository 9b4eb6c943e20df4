#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// The text just before the caret of the focused control of the desktop, whichever
// program owns it, through the accessibility service.
namespace quillora::platform {

inline constexpr int kCaretTextMaxChars = 80;

// The characters a read asks the focused program for: the kCaretTextMaxChars before its
// caret (offsets in characters, as the accessibility service counts them). None for a
// caret offset below 0, which is a program saying it has no caret.
struct CaretSpan {
  int start = 0;
  int end = 0;
};
std::optional<CaretSpan> caret_text_span(int caret_offset);

// The text before the caret from what the program answered for that span: at most its
// last kCaretTextMaxChars characters, whatever the length of the answer.
std::string text_before_caret(std::string_view answer);

// The user's presses on the desktop (keys other than modifiers, mouse buttons), our own
// injected input aside: what may have moved the caret of a program whose text cannot be
// read. Kept in the order they came.
using PressTime = std::chrono::steady_clock::time_point;
struct Press {
  PressTime at;
  // A key pressed while a modifier was held, as a dictation shortcut is (Ctrl+Space).
  bool with_modifier = false;
};
inline constexpr size_t kPressesKept = 64;
// The press that starts a dictation comes just before its start: the last press, when it
// is a key with a modifier held and came within this of the start, is taken for it. A
// click, or a key alone, always counts: a shortcut of a mouse button or of one key stops
// the last paste from standing for the caret text, which errs on the safe side.
inline constexpr std::chrono::milliseconds kStartingPressWindow{1500};

// How many of `presses` came after `since` and before `started` (a dictation's start),
// the one that started the dictation not counted. None when the presses kept do not reach
// back to `since` (the oldest kept came after it and the record is full).
std::optional<int> presses_between(const std::deque<Press>& presses, PressTime since, PressTime started);

class CaretTextReader {
 public:
  virtual ~CaretTextReader() = default;
  // Up to kCaretTextMaxChars characters before the caret (empty at the start of a field);
  // none when anything fails, and for password fields.
  virtual std::optional<std::string> read_text_before_caret() = 0;
  // Asks the focused program to have its text ready for a read a moment later (a browser
  // builds its page's accessible text only once asked); does not wait, reads nothing.
  virtual void prepare() {}
  // The user's presses after `since` and before the last prepare() (a dictation's
  // start), the press that started that dictation not counted. None when presses cannot
  // be watched, or no dictation started since `since`.
  virtual std::optional<int> user_presses_since(PressTime since) {
    (void)since;
    return std::nullopt;
  }
};

}  // namespace quillora::platform
