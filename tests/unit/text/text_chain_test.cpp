// What a dictation becomes on its way from the recogniser to the target field, through
// every text stage the program runs, in its order: custom words (the transcription run),
// Chinese script, fillers, punctuation, dictionary and snippets (post-processing), then
// smart paste (insertion). This table is the reference for what the text stages do.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "insertion/smart_paste.h"
#include "llm/text_processing_stages.h"
#include "llm/transcription_post_processing.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_insertion_services.h"
#include "settings/settings_store.h"
#include "test_support/temp_dir.h"
#include "text/custom_word_stage.h"
#include "text/custom_words.h"
#include "text/dictionary_manager.h"
#include "transcription/service_hooks.h"

namespace quillora::text {
namespace {

using context::AppContextCategory;
constexpr auto document = AppContextCategory::document;
constexpr auto email = AppContextCategory::email;
constexpr auto chat = AppContextCategory::chat;
constexpr auto code = AppContextCategory::code;

struct Dictation {
  const char* said;          // what the recogniser heard
  const char* language;      // the settings' dictation language
  AppContextCategory where;  // the kind of program the text goes to
  const char* before_caret;  // the field's text before the caret
  const char* pasted;        // what reaches the field
};

// The user's setup for every row: three custom words, one dictionary entry, one snippet.
class TextChain {
 public:
  TextChain()
      : store_(dir_.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>()),
        dictionary_(std::make_shared<DictionaryManager>(dir_.path() / "dictionary.json")),
        stages_(dictionary_) {
    settings::AppSettings s;
    s.custom_words = {"OpenAI", "Kubernetes", "Figma"};
    s.voice_snippets = {{"snip_1", "my address", "12 Rue de la Paix, 75002 Paris"}};
    settings_ = s;
    EXPECT_TRUE(dictionary_->add_entry("dev ops", "DevOps"));
  }

  std::string run(const Dictation& d) {
    settings_.selected_language = d.language;
    EXPECT_TRUE(store_.write_settings(settings_).has_value());

    CustomWordStage custom_words([this] { return settings_.word_correction_threshold; });
    const auto terms = transcription::gather_vocabulary_terms(settings_.custom_words, {}, {});
    const std::string recognised = custom_words.apply_custom_words(d.said, terms);

    llm::PostProcessingServices services;
    services.settings = &store_;
    services.stages = &stages_;
    llm::TranscriptionInput input;
    input.transcription = recognised;
    context::AppTranscriptionContext app;
    app.category = d.where;
    input.app_context = app;
    const std::string processed = llm::process_transcription_text(services, input).text;

    platform::fake::FakeCaretTextReader caret;
    caret.before = d.before_caret;
    return insertion::apply_smart_paste(processed, d.where, &caret);
  }

 private:
  test_support::TempDir dir_;
  settings::SettingsStore store_;
  settings::AppSettings settings_;
  std::shared_ptr<DictionaryManager> dictionary_;
  llm::TextProcessingStages stages_;  // the program's own, with its language detector
};

TEST(TextChain, WhatTheUserSaidReachesTheField) {
  const Dictation table[] = {
      // Names that look like French hesitations are kept in English dictations.
      {"Ben said hello to everyone at the meeting", "en", document, "",
       "Ben said hello to everyone at the meeting."},
      {"please send the report to ben at eight thirty", "en", document, "",
       "Please send the report to ben at eight thirty."},
      // "wait" and "enfin" are ordinary words, never corrections.
      {"can you wait, I'm almost done with the slides", "en", document, "",
       "Can you wait, I'm almost done with the slides?"},
      {"Nous avons, enfin, trouvé la solution", "fr", document, "", "Nous avons, enfin, trouvé la solution."},
      {"Je suis arrivé à la gare, enfin presque", "fr", document, "", "Je suis arrivé à la gare, enfin presque."},
      // In French the hesitations go; written with a capital inside a sentence they are names.
      {"ben oui je viens demain avec Ben et Nan", "fr", document, "", "Oui je viens demain avec Ben et Nan."},
      {"Nan, je ne pense pas que Hein Dupont soit là", "fr", document, "",
       "Je ne pense pas que Hein Dupont soit là."},
      // Nothing inside a URL changes; "open" is not the custom word "OpenAI".
      {"open https://github.com/quillora/app/issues/42 please", "en", document, "",
       "Open https://github.com/quillora/app/issues/42 please."},
      {"open the door please", "en", document, "", "Open the door please."},
      // "best" ends the sentence, it does not sign the e-mail.
      {"this one is the best", "en", email, "", "This one is the best."},

      // E-mail addresses, URLs, paths and identifiers pass untouched.
      {"send the invoice to claire.martin@example.fr before friday", "en", email, "",
       "Send the invoice to claire.martin@example.fr before friday."},
      {"Salut Thomas, le ticket JIRA-1234 est corrigé dans la branche fix/login-timeout. À bientôt", "fr", email,
       "", "Salut Thomas,\n\nLe ticket JIRA-1234 est corrigé dans la branche fix/login-timeout.\n\nÀ bientôt."},
      {"um the build fails in user_service.py on line 42", "en", code, "",
       "the build fails in user_service.py on line 42"},
      {"please review the function getUserName in auth_service.ts", "en", document, "See the notes.",
       " Please review the function getUserName in auth_service.ts."},
      // Numbers, names and lists.
      {"euh le rendez-vous est à 14 h 30 avec Marie-Claire Dubois", "fr", document, "",
       "Le rendez-vous est à 14 h 30 avec Marie-Claire Dubois."},
      {"the shopping list is eggs, milk, bread and two kilos of apples", "en", document, "",
       "The shopping list is eggs, milk, bread and two kilos of apples."},
      {"the meeting with Anna Schmidt is on March 3rd at 9 am", "en", chat, "Hi Anna,",
       " the meeting with Anna Schmidt is on March 3rd at 9 am"},
      // Custom words, built-in and own dictionary terms.
      {"uh I'll open a kubernetis ticket, um, for the figma export", "en", document, "",
       "I'll open a Kubernetes ticket, for the Figma export."},
      {"set the user id in the sequel query for dev ops", "en", document, "",
       "Set the userId in the SQL query for DevOps."},
      // A correction takes back its own sentence up to the marker; one opening its
      // sentence has nothing to take back.
      {"on se voit mardi, je veux dire mercredi à 10 h", "fr", document, "", "Mercredi à 10 h."},
      {"The tests pass. We ship on monday, I mean tuesday", "en", document, "",
       "The tests pass. Tuesday."},
      {"I mean, the Kubernetes cluster in eu-west-1 is down", "en", document, "",
       "I mean, the Kubernetes cluster in eu-west-1 is down."},
      // The language of an "auto" dictation is read from its text.
      {"euh je pense qu'on devrait envoyer le devis à Ben demain matin", "auto", document, "",
       "Je pense qu'on devrait envoyer le devis à Ben demain matin."},
      {"Ben and I will ship the release tonight", "auto", document, "", "Ben and I will ship the release tonight."},
      // A snippet replaces the whole dictation.
      {"my address", "en", document, "", "12 Rue de la Paix, 75002 Paris"},
  };
  TextChain chain;
  for (const auto& d : table) EXPECT_EQ(chain.run(d), d.pasted) << d.said;
}

}  // namespace
}  // namespace quillora::text
