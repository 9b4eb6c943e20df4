// A language model's answer judged against the dictation it was given, before it may be
// pasted: the first byte picks the prompt's kind of rewrite, the rest is the dictation and
// the answer, split at the first NUL byte (none: the whole rest is both).
//
// Beyond not crashing: an answer that repeats the dictation word for word is never set
// aside, a verdict names at most five words, and the notice's text is valid UTF-8 with
// any input. The language identifier is a stand-in that reads the bytes (the detector is
// not built into the fuzzers), sure of longer texts only, so that every branch of the
// language checks is reached.
//
// The check aligns the answer with the dictation word by word, in time of the two
// lengths' product: each is cut to kCheckedBytes so that an input costs milliseconds.
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "eval/live_answer_check.h"
#include "fuzz_support.h"
#include "llm/answer_guard.h"
#include "platform/text_language.h"

using namespace quillora;

namespace {
constexpr size_t kCheckedBytes = 2048;
constexpr llm::AnswerMode kModes[] = {llm::AnswerMode::correction, llm::AnswerMode::email, llm::AnswerMode::note,
                                      llm::AnswerMode::summary,    llm::AnswerMode::code,  llm::AnswerMode::other};

class ByteLanguage final : public platform::TextLanguageIdentifier {
 public:
  std::string identify(std::string_view text) const override {
    return text.find('\xc3') != std::string_view::npos ? "fr" : "en";
  }
  std::optional<std::string> identify_reliably(std::string_view text) const override {
    if (text.size() < 24) return std::nullopt;
    return identify(text);
  }
  std::vector<std::string> candidate_languages(std::string_view text) const override {
    if (text.size() < 8) return {};
    return {identify(text)};
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return 0;
  const auto mode = kModes[data[0] % std::size(kModes)];
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const size_t split = rest.find('\0');
  const std::string_view dictation = rest.substr(0, std::min(split, kCheckedBytes));
  const std::string_view answer =
      split == std::string_view::npos ? dictation : rest.substr(split + 1).substr(0, kCheckedBytes);

  static const ByteLanguage language;
  const auto verdict = eval::judge_live_answer(dictation, answer, mode, &language);
  if (verdict) {
    FUZZ_CHECK(verdict->words.size() <= 5, std::to_string(verdict->words.size()) + " words named");
    const std::string message = llm::set_aside_message(*verdict);
    FUZZ_CHECK(is_valid_utf8(message), message);
  }
  if (answer == dictation) FUZZ_CHECK(!verdict, "an answer equal to the dictation was set aside");
  FUZZ_CHECK(!eval::judge_live_answer(dictation, dictation, mode, &language), "the dictation itself was set aside");
  return 0;
}
