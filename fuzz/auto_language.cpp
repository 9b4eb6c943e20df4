// The language an "auto" dictation's text (recogniser output: any bytes) is read in by the
// compact language detector, and the word guards that reading decides.
//
// Beyond not crashing: the reading is a sure language or an unsure one that reads back as
// the same candidates and gives no language base; by an unsure reading a doubled word is a
// stutter only when it is one in every candidate language, and a built-in spoken form that
// any candidate's word list holds is a word; the filler stage never adds a word.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/text_language.h"
#include "text/dictionary.h"
#include "text/filler_removal.h"
#include "text/language_reading.h"
#include "text/language_words.h"
#include "text/unicode_text.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const auto identifier = platform::make_cld2_text_language_identifier();
  const std::string_view text = fuzz::as_text(data, size);
  const std::string reading = text::filler_language(text, "auto", *identifier);
  const auto candidates = text::unsure_candidates(reading);
  if (!candidates) {
    FUZZ_CHECK(text::language_base(reading) == reading, "a sure reading that is no language: " + reading);
  } else {
    FUZZ_CHECK(text::language_base(reading).empty(), "an unsure reading with a language base: " + reading);
    FUZZ_CHECK(text::unsure_language(*candidates) == reading,
               "an unsure reading that reads back otherwise: " + reading);
    for (const auto& code : *candidates)
      FUZZ_CHECK(!code.empty() && code.find_first_of(":, ") == std::string::npos, "a candidate code: " + reading);
    for (std::string_view key : text::builtin_term_keys())
      for (const auto& code : *candidates)
        if (text::builtin_key_is_word(key, text::language_base(code)))
          FUZZ_CHECK(text::spoken_form_is_word(key, reading), std::string(key) + " replaced by " + reading);
    for (std::string_view word : text::split_white_space(text)) {
      const std::string lowered = text::to_lower(word);
      if (!text::is_stutter_by(lowered, reading)) continue;
      for (const auto& code : *candidates)
        FUZZ_CHECK(text::is_stutter_word(lowered, text::language_base(code)), lowered + " by " + reading);
    }
  }
  const std::string kept = text::remove_fillers(text, reading);
  FUZZ_CHECK(text::split_white_space(kept).size() <= text::split_white_space(text).size(),
             "words added: \"" + kept + "\"");
  return 0;
}
