// A speech model's vocab.txt, read whole at every model load (the user's model folder, a
// hand-copied or damaged file).
//
// Beyond not crashing: a table that is accepted has one token for every id from 0 to its
// last, no more tokens than the file has lines, and the blank "<blk>" as its last id; and
// the table is never sized from an id the lines cannot reach.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "speech/vocabulary.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  auto vocab = speech::Vocabulary::parse(text, "vocab.txt");
  if (!vocab) {
    FUZZ_CHECK(vocab.error().message.starts_with("vocab.txt"), "an error that does not name the file: " + vocab.error().message);
    return 0;
  }
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(vocab->size() >= 1 && vocab->size() <= lines, "a table of " + std::to_string(vocab->size()) + " tokens from " +
                                                              std::to_string(lines) + " lines");
  FUZZ_CHECK(static_cast<size_t>(vocab->blank_id()) == vocab->size() - 1, "the blank is not the last id");
  const auto& blank = vocab->token(vocab->blank_id());
  FUZZ_CHECK(blank.kind == speech::Vocabulary::Kind::special && !blank.starts_word, "the blank reads as text");
  for (size_t id = 0; id < vocab->size(); ++id) {
    const auto& token = vocab->token(static_cast<int>(id));
    if (token.kind == speech::Vocabulary::Kind::marker) FUZZ_CHECK(token.text.empty(), "a word marker with text");
    if (token.kind == speech::Vocabulary::Kind::punctuation)
      FUZZ_CHECK(speech::is_punctuation_text(token.text), "punctuation that is not: " + token.text);
  }
  return 0;
}
