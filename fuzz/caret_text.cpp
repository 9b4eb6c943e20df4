// What the focused program tells the accessibility service about its caret: the caret's
// offset (any 32-bit value it chose) and its answer for the characters asked for before
// it (any text, of any length: a program may answer with more than it was asked for).
// The text read then fits a dictated text to the caret, as a paste does.
//
// Input: [caret offset: 4 bytes, least significant first][dictated text: short]
// [the program's answer: the rest], short being a length byte and that many bytes.
//
// Beyond not crashing: a negative offset asks for nothing; otherwise the span asked for
// ends at the caret, starts at 0 or later and holds at most kCaretTextMaxChars
// characters; the text read is the end of the answer, at most kCaretTextMaxChars
// characters of it (all of a shorter one), valid UTF-8 when the answer is.
#include <string>

#include "core/utf8.h"

#include "fuzz_support.h"
#include "insertion/smart_paste.h"
#include "platform/caret_text.h"

using namespace quillora;

namespace {

// The number of characters of the text; an ill-formed sequence counts as one.
size_t characters(std::string_view text) { return utf8_code_points(text).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const auto caret = static_cast<int32_t>(in.u32());
  const std::string dictated(in.bytes());
  const std::string_view answer = in.rest();

  const auto span = platform::caret_text_span(caret);
  if (caret < 0) {
    FUZZ_CHECK(!span, "a negative caret offset was read from");
  } else {
    FUZZ_CHECK(span && span->end == caret && span->start >= 0 && span->start <= span->end &&
                   span->end - span->start <= platform::kCaretTextMaxChars,
               "the span asked for is not the characters before the caret");
  }

  const std::string before = platform::text_before_caret(answer);
  FUZZ_CHECK(characters(before) <= static_cast<size_t>(platform::kCaretTextMaxChars),
             "the text before the caret holds more than " + std::to_string(platform::kCaretTextMaxChars) +
                 " characters: " + std::to_string(characters(before)));
  FUZZ_CHECK(answer.ends_with(before), "the text before the caret is not the end of the program's answer");
  if (fuzz::valid_utf8(answer)) FUZZ_CHECK(fuzz::valid_utf8(before), "the text before the caret broke valid UTF-8");
  if (characters(answer) <= static_cast<size_t>(platform::kCaretTextMaxChars))
    FUZZ_CHECK(before == answer, "a short answer was cut");

  (void)insertion::apply_cursor_context(dictated, before);
  return 0;
}
