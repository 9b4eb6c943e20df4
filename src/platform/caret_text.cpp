#include "platform/caret_text.h"

#include "core/utf8.h"

namespace quillora::platform {

std::optional<CaretSpan> caret_text_span(int caret_offset) {
  if (caret_offset < 0) return std::nullopt;
  return CaretSpan{caret_offset > kCaretTextMaxChars ? caret_offset - kCaretTextMaxChars : 0, caret_offset};
}

std::optional<int> presses_between(const std::deque<Press>& presses, PressTime since, PressTime started) {
  if (started < since) return std::nullopt;
  if (presses.size() >= kPressesKept && presses.front().at > since) return std::nullopt;
  int count = 0;
  const Press* last = nullptr;
  for (const Press& press : presses) {
    if (press.at <= since || press.at > started) continue;
    ++count;
    last = &press;
  }
  if (last && last->with_modifier && started - last->at <= kStartingPressWindow) --count;
  return count;
}

// A program answers for the span it was asked for, but nothing makes it: one that
// counts in bytes, or ignores the start, sends its whole text. Only the end of the
// answer is the text before the caret, and only that end is read: a character takes four
// bytes at most, and a start inside one moves to the next (three bytes at most).
std::string text_before_caret(std::string_view answer) {
  constexpr size_t kMaxBytes = static_cast<size_t>(kCaretTextMaxChars) * 4;
  size_t start = answer.size() > kMaxBytes + 3 ? answer.size() - kMaxBytes - 3 : 0;
  for (int step = 0; start > 0 && step < 3 && (static_cast<unsigned char>(answer[start]) & 0xC0) == 0x80; ++step)
    ++start;
  const std::string_view tail = answer.substr(start);
  const std::vector<Utf8CodePoint> characters = utf8_code_points(tail);
  const auto kept = static_cast<size_t>(kCaretTextMaxChars);
  if (characters.size() <= kept) return std::string(tail);
  return std::string(tail.substr(characters[characters.size() - kept].begin));
}

}  // namespace quillora::platform
