// What a learned word may replace: after voice feedback taught the adaptive vocabulary,
// a dictation goes through the store's language scopes, the engine's term list and its
// custom-word stage, as a recognition runs them. The neighbours are words and names of
// Debian's word lists (installed by scripts/install-deps) that the spelling match alone
// would take.
#include <algorithm>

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

// The dictation `said` in `language` after the feedback, with the user's own custom words
// and the names the user dictated before.
std::string dictate(const std::vector<Feedback>& feedback, std::string_view said, std::string_view language,
                    const std::vector<std::string>& custom_words = {}, DictatedNames dictated_names = {}) {
  VocabularyStore store;
  for (const auto& f : feedback)
    learn_from_voice_feedback(store, std::nullopt, kModel, language, f.expected, f.actual, {}, 1000);
  const auto learned = merged_scope_learned_words(store, language_scope_keys(std::nullopt, kModel, language));
  const auto terms = transcription::gather_vocabulary_terms(custom_words, {}, learned);
  CustomWordStage stage([] { return 0.18; }, std::move(dictated_names));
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
      // A language without a word list of its own: the lists of the others still count.
      {&corinna, "fi", "Corina soitti", "Corina soitti"},
      {&corinna, "fi", "Corrinna soitti", "Corinna soitti"},
      {&corinna, "fi", "Corinne soitti", "Corinna soitti"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictate(*c.feedback, c.said, c.language), c.expected) << c.said;
}

// A learned term as the engine hands it over: the adaptive vocabulary's weight and the
// forms it was learned from.
std::string with_learned(const std::string& term, const std::string& heard, std::string_view said,
                         std::string_view language) {
  const transcription::VocabularyTerm terms[] = {{term, transcription::kAdaptiveWordWeight, {heard}}};
  CustomWordStage stage([] { return 0.18; });
  return stage.apply_custom_words(std::string(said), terms, language);
}

// A learned name takes the form it was learned from, in every language, and leaves alone
// the names next to it: those of any language's list, whatever the dictation's language
// (the German list lacks "Johanna", the English one "Kathrin").
TEST(LearnedWords, NamesStayInTheirLaneInEveryLanguage) {
  struct Name {
    std::string learned, heard;
    std::vector<std::string> neighbours;
  };
  const Name names[] = {
      {"Johann", "John", {"Johanna", "Johannes", "Jonathan", "Joan"}},
      {"Katrin", "Catherine", {"Kathrin", "Katrine", "Katarina", "Katrina"}},
  };
  for (const char* language : {"en", "de", "fr", "auto"}) {
    for (const auto& name : names) {
      EXPECT_EQ(with_learned(name.learned, name.heard, name.heard + " from accounting called", language),
                name.learned + " from accounting called")
          << language;
      for (const auto& neighbour : name.neighbours)
        EXPECT_EQ(with_learned(name.learned, name.heard, neighbour + " from accounting called", language),
                  neighbour + " from accounting called")
            << neighbour << " in " << language;
    }
  }
  // The sentences of the report, as they were said.
  EXPECT_EQ(with_learned("Johann", "John", "Johanna hat heute Morgen angerufen", "de"),
            "Johanna hat heute Morgen angerufen");
  EXPECT_EQ(with_learned("Katrin", "Catherine", "Kathrin from accounting called", "en"),
            "Kathrin from accounting called");
  // Through the store: the feedback that paired "John" with "Johann" makes the next "John"
  // a "Johann" (one spelling step short of the near-form threshold on its own).
  EXPECT_EQ(dictate({{"Johann called today", "John called today"}}, "John called, not Joan", "de"),
            "Johann called, not Joan");
}

// A near form no list knows is a name when the user dictated it before with a capital;
// a word only ever written in lower case, or never dictated, is still taken.
TEST(LearnedWords, ANameTheUserDictatedBeforeIsKept) {
  const std::vector<Feedback> katrin = {{"Katrin was here", "Katrine was here"}};
  const std::vector<std::string> past = {"Katrinn from sales called.", "the katrinaa file"};
  DictatedNames dictated = [&](std::string_view lowered) {
    return std::any_of(past.begin(), past.end(),
                       [&](const std::string& text) { return holds_capitalised_word(text, lowered); });
  };
  EXPECT_EQ(dictate(katrin, "Katrinn was here", "en", {}, dictated), "Katrinn was here");
  EXPECT_EQ(dictate(katrin, "Katrinaa was here", "en", {}, dictated), "Katrin was here");
  EXPECT_EQ(dictate(katrin, "Katrinne was here", "en", {}, dictated), "Katrin was here");
  EXPECT_EQ(dictate(katrin, "Katrine was here", "en", {}, dictated), "Katrin was here");

  struct Case {
    const char* text;
    const char* word;
    bool expected;
  };
  const Case cases[] = {
      {"Katrinn from sales.", "katrinn", true},   {"(Katrinn),", "katrinn", true},
      {"the katrinn file", "katrinn", false},     {"Katrinns", "katrinn", false},
      {"Élodie a appelé", "élodie", true},        {"", "katrinn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_capitalised_word(c.text, c.word), c.expected) << c.text;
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
      {"katarina", "sv", Listed::yes},    {"katrine", "da", Listed::yes},
      {"katrina", "fi", Listed::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_word(c.words, c.language), c.expected) << c.words << " " << c.language;
}

}  // namespace
}  // namespace quillora::text
