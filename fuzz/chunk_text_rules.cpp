// The rules a chunked dictation applies to its chunk texts (model output: any bytes): the
// language checks and word lists, the hallucination filters' normalisation, the join of
// timed words, and the session assembly's joining of the stored texts.
//
// Input: [flags][texts separated by 0x01 bytes]. Flag bit 0: a Parakeet V3 session;
// bits 1-2 pick the selected language; the remaining bits scale the chunk length.
//
// Beyond not crashing: the lower-cased words are non-empty and hold no white space; a
// blocklisted text has at most one word; the assembled text never has more words than
// the stored texts together.
#include <string>
#include <vector>

#include "dictation/chunk_text_checks.h"
#include "dictation/chunk_text_filters.h"
#include "dictation/overlap_trimming.h"
#include "dictation/session_assembly.h"
#include "fuzz_support.h"
#include "transcription/word_measures.h"

using namespace quillora;
using namespace quillora::dictation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 1) return -1;
  const uint8_t flags = data[0];
  const bool v3 = flags & 1;
  static const char* const kLanguages[] = {"fr", "fr-CA", "de", "auto"};
  const std::string_view language = kLanguages[(flags >> 1) & 3];
  const uint64_t samples = static_cast<uint64_t>(flags >> 3) * 4000;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);

  std::vector<std::string_view> texts;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && texts.size() < 8; ++i) {
    if (i == input.size() || input[i] == '\x01') {
      texts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }

  size_t total_words = 0;
  ChunkingSession session;
  session.is_parakeet_v3 = v3;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    total_words += transcription::whitespace_words(text).size();
    for (const auto& word : trimmed_lowercase_words(text)) {
      FUZZ_CHECK(!word.empty(), "an empty lower-cased word");
      FUZZ_CHECK(transcription::whitespace_words(word).size() == 1, "a lower-cased word holds white space");
      (void)is_common_french_word(word);
    }
    (void)is_french_looking_word(text);
    (void)has_non_common_french_word(text);
    (void)is_hybrid_language_chunk(text, language, samples);
    (void)is_short_uncertain_chunk(text, language, samples, i == 0);
    (void)is_mixed_language_phrase(text, language, samples, i == 0);
    if (is_blocklisted_hallucination(text))
      FUZZ_CHECK(transcription::whitespace_words(text).size() <= 1, "a blocklisted text of several words");
    (void)is_short_english_fragment(text);

    std::vector<transcription::TimedWord> words;
    float at = 0.0f;
    for (auto w : transcription::whitespace_words(text)) words.push_back({std::string(w), at += 0.1f});
    (void)join_words_between(words, 0.15f, 0.45f);
    session.chunk_texts->value.emplace_back(texts.size() - i, std::string(text));
  }

  SessionAssemblyInput assembly;
  assembly.session = session;
  const auto result = assemble_session_text(std::move(assembly), std::span<const float>{});
  FUZZ_CHECK(transcription::whitespace_words(result.text).size() <= total_words,
             "the assembled text has more words than its chunks");
  return 0;
}
