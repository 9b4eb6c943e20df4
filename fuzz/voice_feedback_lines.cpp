// The voice feedback log's lines and the submission argument of its command.
//
// Beyond not crashing: a line the reader accepts is written back as a line that reads
// as the same entry (one line, no line feed inside).
#include <string>

#include "diagnostics/voice_feedback.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  if (auto entry = diagnostics::parse_voice_feedback_line(text)) {
    auto line = diagnostics::voice_feedback_line(*entry);
    FUZZ_CHECK(line.has_value(), "an accepted entry cannot be written");
    FUZZ_CHECK(line->find('\n') == std::string::npos, "a written line holds a line feed");
    auto again = diagnostics::parse_voice_feedback_line(*line);
    FUZZ_CHECK(again.has_value(), "a written line is unreadable:\n" + *line);
    FUZZ_CHECK(*diagnostics::voice_feedback_line(*again) == *line, "the entry does not read back:\n" + *line);
  }
  auto argument = parse_json(text);
  if (argument) {
    if (auto input = diagnostics::read_voice_feedback_input(*argument))
      (void)diagnostics::normalize_voice_feedback(*input, 1, [] { return diagnostics::RuntimeDiagnostics{}; });
  }
  return 0;
}
