// A language model's structured reply (llm/structured_answer.cpp): the body's text that
// should be a JSON object with a "transcription" member, whatever the server sent.
//
// Beyond not crashing: the answer is the member's text when there is one, else the
// dictation as it came; and, from UTF-8 text, it is UTF-8 with no zero-width character.
#include <string>

#include "core/json.h"
#include "fuzz_support.h"
#include "llm/prompts.h"
#include "llm/structured_answer.h"

using namespace quillora;

namespace {

bool has_zero_width(std::string_view text) {
  for (std::string_view mark : {"\u200B", "\u200C", "\u200D", "\uFEFF"})
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields fields(fuzz::as_text(data, size));
  const std::string dictation(fields.bytes());
  const std::string reply(fields.rest());
  auto answer = llm::structured_answer(reply, dictation, "fuzz");
  FUZZ_CHECK(answer.has_value(), "a reply with content gave no answer");
  auto parsed = parse_json(reply);
  const bool member = parsed && parsed->is_object() && parsed->contains("transcription") &&
                      (*parsed)["transcription"].is_string();
  if (member) {
    FUZZ_CHECK(*answer == llm::strip_zero_width_chars((*parsed)["transcription"].get<std::string>()),
               "the answer is not the reply's transcription");
  } else {
    FUZZ_CHECK(*answer == llm::strip_zero_width_chars(dictation), "a reply without a transcription changed the text");
  }
  // The dictation is the program's own text, always UTF-8; the reply's members are too.
  if (member || fuzz::valid_utf8(dictation)) {
    FUZZ_CHECK(fuzz::valid_utf8(*answer), "the answer is no UTF-8 text");
    FUZZ_CHECK(!has_zero_width(*answer), "a zero-width character is left in the answer: " + *answer);
  }
  FUZZ_CHECK(!llm::structured_answer(std::nullopt, dictation, "fuzz"), "a reply without content gave an answer");
  return 0;
}
