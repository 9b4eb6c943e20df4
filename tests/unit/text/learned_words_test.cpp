// What a learned word may replace: after voice feedback taught the adaptive vocabulary,
// a dictation goes through the store's language scopes, the engine's term list and its
// custom-word stage, as a recognition runs them. The neighbours are words and names of
// Debian's word lists (installed by scripts/install-deps) that the spelling match alone
// would take.
#include <gtest/gtest.h>

#include "text/adaptive_learning.h"
#include "text/custom_word_stage.h"
#include "text/vocabulary_store.h"
#include "text/word_lists.h"

namespace quillora::text {
namespace {

constexpr std::string_view kModel = "parakeet-tdt-0.6b-v3";

struct Feedback {
  std::string expected, actual;
};

// The dictation `said` in `language` after the feedback, with the user's own custom words.
std::string dictate(const std::vector<Feedback>& feedback, std::string_view said, std::string_view language,
                    const std::vector<std::string>& custom_words = {}) {
  VocabularyStore store;
  for (const auto& f : feedback)
    learn_from_voice_feedback(store, std::nullopt, kModel, language, f.expected, f.actual, {}, 1000);
  const auto learned = merged_scope_learned_words(store, language_scope_keys(std::nullopt, kModel, language));
  const auto terms = transcription::gather_vocabulary_terms(custom_words, {}, learned);
  CustomWordStage stage([] { return 0.18; });
  return stage.apply_custom_words(std::string(said), terms, language);
}

TEST(LearnedWords, ReplaceWhatTheyWereLearnedFromAndNoWordOfTheLanguage) {
  const std::vector<Feedback> katrin = {{"Katrin was here", "Catherine was here"}};
  // "Corinne" was heard for "Corinna": the pairing keeps it as a form of the word.
  const std::vector<Feedback> corinna = {{"Corinna called", "Corinne called"}};
  struct Case {
    const std::vector<Feedback>* feedback;
    std::string language, said, expected;
  };
  const Case cases[] = {
      {&katrin, "en", "Katrina was a strong hurricane", "Katrina was a strong hurricane"},
      {&katrin, "en", "Kathryn and Kathrine came", "Kathryn and Kathrine came"},
      {&katrin, "en", "the storm katrina", "the storm katrina"},
      {&katrin, "en", "Katrinn was a strong hurricane", "Katrin was a strong hurricane"},  // no word
      {&katrin, "auto", "Katrina was a strong hurricane", "Katrina was a strong hurricane"},
      // Neighbours that are names and words of the list stay; the heard form is replaced.
      {&corinna, "en", "Corina, Carina and Corine", "Corina, Carina and Corine"},
      {&corinna, "en", "the cornea and the corona", "the cornea and the corona"},
      {&corinna, "en", "Corinne called", "Corinna called"},
      {&corinna, "en", "Corrinna called", "Corinna called"},
      {&corinna, "auto", "Corina called", "Corina called"},
      // A language without a word list: only the heard form.
      {&corinna, "nl", "Corrinna belde", "Corrinna belde"},
      {&corinna, "nl", "Corinne belde", "Corinna belde"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictate(*c.feedback, c.said, c.language), c.expected) << c.said;
}

// The user's own custom words keep their rule: the spelling match alone decides.
TEST(LearnedWords, TheUsersOwnWordsKeepTheirRule) {
  EXPECT_EQ(dictate({}, "Corina called", "en", {"Corinna"}), "Corinna called");
  EXPECT_EQ(dictate({}, "Corina belde", "nl", {"Corinna"}), "Corinna belde");
  EXPECT_EQ(dictate({{"Katrin was here", "Catherine was here"}}, "Katrina was here", "en", {"Katrin"}),
            "Katrin was here");
}

TEST(WordLists, ReadsLinesAsLowerCasedWords) {
  const WordList list = WordList::parse("Katrina\nKatrina's\r\nÉcole\n\nabc\xff\n" + std::string(300, 'a') + "\nlast");
  for (const char* word : {"katrina", "katrina's", "école", "last"}) EXPECT_TRUE(list.holds(word)) << word;
  for (const char* word : {"Katrina", "katrin", "", "abc\xff", "abc"}) EXPECT_FALSE(list.holds(word)) << word;
  EXPECT_EQ(list.size(), 4u);

  struct Case {
    const char* words;
    const char* language;
    Listed expected;
  };
  const Case cases[] = {
      {"katrina", "en", Listed::yes},      {"katrina\u2019s", "en-US", Listed::yes},
      {"katrinn", "en", Listed::no},       {"well-known", "en", Listed::yes},
      {"open ai", "en", Listed::yes},      {"open aii", "en", Listed::no},
      {"école", "fr", Listed::yes},        {"école", "en", Listed::no},
      {"école", "auto", Listed::yes},      {"haus", "de", Listed::yes},
      {"katrina", "nl", Listed::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_word(c.words, c.language), c.expected) << c.words << " " << c.language;
}

}  // namespace
}  // namespace quillora::text
