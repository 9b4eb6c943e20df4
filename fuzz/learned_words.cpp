// The recogniser's text through the custom-word pass with learned terms (the forms they
// were learned from, the names the user dictated before), and the history text that
// answers for those names.
//
// Beyond not crashing: with UTF-8 text and terms of one word each, the pass never yields
// more words than it was given; a capitalised word found in a text is in the text's lower-cased form.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/custom_words.h"
#include "text/unicode_text.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields fields(fuzz::as_text(data, size));
  std::vector<text::CustomWordTerm> terms;
  const size_t count = fields.byte() % 5;
  for (size_t i = 0; i < count; ++i) {
    text::CustomWordTerm term{std::string(fields.bytes()), (fields.byte() & 1) != 0};
    if (term.learned) term.learned_from.emplace_back(fields.bytes());
    terms.push_back(std::move(term));
  }
  const std::string names(fields.bytes());
  const double threshold = fields.byte() / 1000.0;
  const std::string said(fields.rest());
  const text::DictatedNames dictated = [&](std::string_view lowered) {
    return text::holds_capitalised_word(names, lowered);
  };
  const std::string out = text::apply_custom_words(said, terms, threshold, "auto", dictated);
  // The recogniser writes UTF-8; a term is the user's word or a learned one, of one word.
  const bool one_word_terms = fuzz::valid_utf8(said) && std::all_of(terms.begin(), terms.end(), [](const text::CustomWordTerm& term) {
    return fuzz::valid_utf8(term.text) && text::split_white_space(term.text).size() == 1 &&
           text::split_white_space(term.text)[0].size() == term.text.size();
  });
  if (one_word_terms)
    FUZZ_CHECK(text::split_white_space(out).size() <= text::split_white_space(said).size(), out);

  for (std::string_view word : text::split_white_space(said)) {
    const std::string lowered = text::normalize_match_word(word);
    if (!lowered.empty() && text::holds_capitalised_word(said, lowered))
      FUZZ_CHECK(text::to_lower(said).find(lowered) != std::string::npos, lowered);
  }
  return 0;
}
