// The recognised texts of two overlapping audio chunks (model output: any bytes), joined
// by transcription::stitch_chunk_texts, and the word tools it stands on.
//
// Input: [k][n][left text: n bytes][right text: the rest].
//
// Beyond not crashing: the stitched text is the right text itself or its words from
// some word on, joined by single spaces, the carried marks end the last removed word,
// and the join keeps the left text and never grows past the two texts and a space; the
// normalised words are non-empty words; the similarity of the two
// texts lies within [0, 1].
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "transcription/chunk_text.h"
#include "transcription/word_measures.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 2) return -1;
  const size_t k = data[0] % 12;
  std::string_view rest = fuzz::as_text(data + 2, size - 2);
  const size_t n = std::min<size_t>(data[1], rest.size());
  const std::string_view left = rest.substr(0, n);
  const std::string_view right = rest.substr(n);

  const transcription::ChunkStitch stitch = transcription::stitch_chunk_texts(left, right, k);
  const auto words = transcription::whitespace_words(right);
  if (stitch.removed == 0) {
    FUZZ_CHECK(stitch.rest == right && stitch.carried.empty(), "nothing removed but the right text changed");
  } else {
    FUZZ_CHECK(stitch.removed <= k && stitch.removed <= words.size(), "more words removed than the run allows");
    std::string joined;
    for (size_t i = stitch.removed; i < words.size(); ++i) {
      if (!joined.empty()) joined += ' ';
      joined += words[i];
    }
    FUZZ_CHECK(joined == stitch.rest, "the rest is not the right text after the removed words: " + stitch.rest);
    FUZZ_CHECK(words[stitch.removed - 1].ends_with(stitch.carried), "carried marks not from the last removed word");
  }
  std::string appended(left);
  transcription::append_stitch(appended, stitch);
  FUZZ_CHECK(appended.starts_with(left) && appended.size() <= left.size() + right.size() + 1,
             "the join changed the left text or grew past both texts");

  for (const std::string_view text : {left, right}) {
    for (const auto& word : transcription::normalized_words(text)) {
      FUZZ_CHECK(!word.empty(), "an empty normalised word");
      const auto pieces = transcription::whitespace_words(word);
      FUZZ_CHECK(pieces.size() == 1 && pieces[0] == word, "a normalised word holds white space: " + word);
    }
    (void)transcription::has_repeated_ngram(text);
    (void)transcription::function_word_score(text);
  }
  const float similarity = transcription::lcs_word_similarity(left, right);
  FUZZ_CHECK(similarity >= 0.0f && similarity <= 1.0f, "a similarity outside [0, 1]");
  return 0;
}
