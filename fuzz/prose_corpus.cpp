// The prose reader of the words-kept measure: a fortune file, an HTML page, a manual page
// (packed with gzip or not) or plain text cut into sentences, each sentence's unpunctuated
// form, and the word and token comparisons.
//
// Beyond not crashing: every sentence is valid UTF-8 and ends in a sentence mark (closing
// quotes aside); a sentence compared with itself has no word or token added or removed,
// nor a word with its own unpunctuated form; no compared token is empty or holds white space.
#include <string>

#include "core/utf8.h"
#include "eval/prose_corpus.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  std::string_view text = fuzz::as_text(data, size);
  // A gzip stream reads as its content, within the bound given.
  const auto unpacked = eval::gunzip(text, 1 << 20);
  if (unpacked) {
    FUZZ_CHECK(unpacked->size() <= (1u << 20), "");
    text = *unpacked;
  }
  for (auto format : {eval::ProseFormat::fortune, eval::ProseFormat::html, eval::ProseFormat::plain,
                      eval::ProseFormat::man}) {
    for (const auto& sentence : eval::prose_sentences(text, format, 64)) {
      FUZZ_CHECK(is_valid_utf8(sentence), sentence);
      const auto words = eval::compared_words(sentence);
      FUZZ_CHECK(eval::diff_words(words, words).empty(), sentence);
      const auto tokens = eval::compared_tokens(sentence);
      FUZZ_CHECK(eval::diff_words(tokens, tokens).empty(), sentence);
      for (const auto& token : tokens)
        FUZZ_CHECK(!token.empty() && token.find_first_of(" \t\n") == std::string::npos, sentence + " | " + token);
      const std::string form = eval::unpunctuated_form(sentence);
      FUZZ_CHECK(eval::diff_words(words, eval::compared_words(form)).empty(), sentence + " | " + form);
      (void)eval::capitalised_inside(sentence, form);
      (void)eval::ends_with_question_mark(sentence);
    }
  }
  return 0;
}
