/*
 * Pins the word-level and chunk-level language checks with fixed tables, on plain arguments and
 * with no engine, telemetry or shared state. The word tests fix how text is cut, lower-cased and
 * looked up. The chunk tests build on the same words and add the selected language, the length in
 * samples and whether the chunk is final. Limits are tested in pairs, the last value that passes
 * and the first that fails, so moving a limit by one breaks a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/chunk_text_checks.h"

namespace quillora::dictation {
namespace {

// Marks are stripped only at a word's edges, and a token made of marks alone, such as -- or ...,
// yields no word. Both apostrophe forms survive unchanged, even around 'quoted'. The literal is
// split before "est" because a hex escape would otherwise swallow the e as another digit.
TEST(ChunkTextChecks, TrimmedLowercaseWordsKeepApostrophesAndInnerMarks) {
  EXPECT_EQ(trimmed_lowercase_words("  «L'Homme», c\xE2\x80\x99" "est -- Grand-Père! "),
            (std::vector<std::string>{"l'homme", "c\xE2\x80\x99" "est", "grand-p\xC3\xA8re"}));
  EXPECT_EQ(trimmed_lowercase_words("'quoted' ... \xC4\xB0stanbul"),
            (std::vector<std::string>{"'quoted'", "i\xCC\x87stanbul"}));
}

// The lookup is exact: "Le" fails for its capital and "applicationss" for one extra letter, so a
// caller has to lower-case and clean the word first.
TEST(ChunkTextChecks, CommonFrenchWords) {
  const struct {
    const char* word;
    bool listed;
  } cases[] = {
      {"y", true},          {"wesh", true},        {"pardon", true},  {"bonsoir", true},
      {"recruteurs", true}, {"francais", true},    {"fran\xC3\xA7" "ais", true},
      {"applications", true},
      {"tr\xC3\xA8s", false}, {"probl\xC3\xA8me", false}, {"c'est", false}, {"cest", false},
      {"mer", false},       {"the", false},        {"Le", false},     {"", false},
      {"applicationss", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_common_french_word(c.word), c.listed) << c.word;
}

// One matching piece is enough after the split at apostrophes. The empty text is refused before
// that split, while a lone apostrophe passes because no piece is left to fail.
TEST(ChunkTextChecks, FrenchLookingWords) {
  const struct {
    const char* text;
    bool french;
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9", true},   // été, through its accent
      {"l'homme", true},             // pieces l and homme
      {"l\xE2\x80\x99homme", true},  // the typographic apostrophe splits too
      {"l\xC3\xA2" "che", false},    // â is no accent of the list
      {"\xC3\x89t\xC3\x89", false},  // upper-case accents are not either
      {"", false},
      {"'", true},  // nothing left to test
      {"the", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_french_looking_word(c.text), c.french) << c.text;
}

// Accents count in the comparison, which is why là is uncommon and la is not. Digits and marks
// alone are no words, so "42 !" adds nothing.
TEST(ChunkTextChecks, NonCommonFrenchWord) {
  EXPECT_TRUE(has_non_common_french_word("je suis l\xC3\xA0"));  // là keeps its letter
  EXPECT_FALSE(has_non_common_french_word("je suis la"));
  EXPECT_TRUE(has_non_common_french_word("c'est"));  // reduced to cest
  EXPECT_FALSE(has_non_common_french_word("Je, SUIS... 42 !"));
  EXPECT_FALSE(has_non_common_french_word(""));
}

// Two seconds at 16000 samples per second, below the upper length limit of the two tests that use
// it.
constexpr uint64_t k2s = 32000;

// Both limits are inclusive: 96000 samples (6 s) and 10 words still count. A regional tag such as
// fr-CA is treated as French, but the bare prefix "f" is not. The check is a suspicion only, since
// the French phrase "c'est la vie" is flagged too.
TEST(ChunkTextChecks, HybridLanguageChunk) {
  const struct {
    const char* text;
    const char* language;
    uint64_t samples;
    bool hybrid;
  } cases[] = {
      {"i'm just", "fr", k2s, true},
      {"c'est la vie", "fr", k2s, true},
      {"c'est une belle journ\xC3\xA9" "e", "fr", k2s, false},
      {"i'm just", "en", k2s, false},
      {"i'm just", "fr-CA", k2s, true},
      {"i'm just", "f", k2s, false},
      {"i'm just", "fr", 96000, true},
      {"i'm just", "fr", 96001, false},
      {"i'm just a b c d e f g h", "fr", k2s, true},    // 10 words
      {"i'm just a b c d e f g h i", "fr", k2s, false}, // 11 words
      {"", "fr", k2s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_hybrid_language_chunk(c.text, c.language, c.samples), c.hybrid) << c.text << " " << c.samples;
}

// 48000 samples (3 s) is the last length that counts. One word that does not look French is enough
// in a two-word chunk, as mer shows.
TEST(ChunkTextChecks, ShortUncertainChunk) {
  const struct {
    const char* text;
    uint64_t samples;
    bool is_final;
    bool uncertain;
  } cases[] = {
      {"the end", k2s, false, true},
      {"la mer", k2s, false, true},   // la is short, mer not French-looking
      {"de la", k2s, false, false},   // both look French
      {"the end", k2s, true, false},  // final
      {"the end", 48000, false, true},
      {"the end", 48001, false, false},
      {"hello world", k2s, false, true},  // two foreign words
      {"a b c d e", k2s, false, false},   // five words
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_short_uncertain_chunk(c.text, "fr", c.samples, c.is_final), c.uncertain) << c.text;
  // The same text and length pass once the selected language is not French.
  EXPECT_FALSE(is_short_uncertain_chunk("the end", "de", k2s, false));
}

// Length must lie between 48000 and 128000 samples, 3 s to 8 s, both ends included. Two English
// words have to stand side by side: "the design" triggers, while the same two words with "je crois
// que" between them do not.
TEST(ChunkTextChecks, MixedLanguagePhrase) {
  constexpr uint64_t k5s = 80000;
  const struct {
    const char* text;
    uint64_t samples;
    bool mixed;
  } cases[] = {
      {"je crois que the design est bon", k5s, true},    // run of two
      {"the je crois que design est bon", k5s, false},   // english 2, no run
      {"je pense que the design est bon", k5s, true},    // pense counts as English
      {"je crois que the design est bon", 40000, false}, // 2.5 s
      {"je crois que the design est bon", 48000, true},
      {"je crois que the design est bon", 128000, true},
      {"je crois que the design est bon", 128001, false},
      {"the design est bon", k5s, false},  // four words
  };
  for (const auto& c : cases) EXPECT_EQ(is_mixed_language_phrase(c.text, "fr", c.samples, false), c.mixed) << c.text;
  // The last argument marks the final chunk, which is never reported here even with a text that
  // triggers otherwise.
  EXPECT_FALSE(is_mixed_language_phrase("je crois que the design est bon", "fr", k5s, true));
}

}  // namespace
}  // namespace quillora::dictation
