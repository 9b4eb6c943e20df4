#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <tuple>

#include <gtest/gtest.h>

#include "platform/fake/fake_text_language.h"
#include "platform/text_language.h"
#include "text/chinese_conversion.h"
#include "text/custom_word_stage.h"
#include "text/custom_words.h"
#include "text/filler_removal.h"
#include "text/protected_tokens.h"
#include "text/punctuation.h"
#include "text/dictionary_manager.h"
#include "text/text_stages.h"
#include "test_support/temp_dir.h"
#include "text/text_normalization.h"
#include "text/voice_snippets.h"

namespace quillora::text {
namespace {

using context::AppContextCategory;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(TextNormalization, CollapseSpacesAndSnippetForm) {
  const TextCase collapse[] = {
      {"  \tword", "word"},
      {"one\n\ntwo", "one\n\ntwo"},
      {"a \t b  ", "a b"},
      {"a\t\n b", "a \n b"},
      {"", ""},
  };
  for (const auto& c : collapse) EXPECT_EQ(collapse_spaces(c.input), c.expected) << c.input;
  EXPECT_EQ(normalize_snippet_text("  Send \u2014 my E-mail!! "), "send my e mail");
  EXPECT_EQ(normalize_snippet_text("\u00ab\u2026(Hello)\u2026"), "\u00ab\u2026(hello");  // « is no edge mark
}

TEST(ProtectedTokens, WhatCountsAsAnAddressPathOrIdentifier) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://x.org", true}, {"ben@nan.fr", true}, {"src/main.cpp", true}, {"C:\\temp", true},
      {"user_id", true},       {"iPhone", true},     {"getUserName,", true}, {"OpenAI", true},
      {"JSON", false},         {"API-key", false},   {"Hello,", false},      {"l'\u00c9tat", false},
      {"rendez-vous", false},  {"3.5", false},      {"", false},
      {"quillora.github.io", true}, {"main.cpp", true}, {"end.", false}, {"e.g.", true},
  };
  for (const auto& [token, kept] : cases) EXPECT_EQ(is_protected_token(token), kept) << token;
  const ProtectedTokens tokens("see example.com/a and x_y");
  EXPECT_FALSE(tokens.overlaps(0, 3));   // "see"
  EXPECT_TRUE(tokens.overlaps(0, 5));    // runs into the path
  EXPECT_TRUE(tokens.overlaps(16, 18));  // runs out of it
  EXPECT_FALSE(tokens.overlaps(18, 21)); // "and"
  EXPECT_TRUE(tokens.overlaps(23, 23));  // an empty range inside "x_y"
  EXPECT_FALSE(tokens.overlaps(25, 25)); // the end of the text
  // A package or module name after "install", "import", "npm"…
  const ProtectedTokens command("npm install react-dom, then import numpy");
  EXPECT_FALSE(command.overlaps(0, 3));    // "npm" itself
  EXPECT_TRUE(command.overlaps(4, 11));    // "install", after "npm"
  EXPECT_TRUE(command.overlaps(12, 21));   // "react-dom,"
  EXPECT_FALSE(command.overlaps(23, 27));  // "then"
  EXPECT_TRUE(command.overlaps(35, 40));   // "numpy"
}

TEST(FillerRemoval, Table) {
  struct Case {
    std::string input;
    std::string language;
    std::string expected;
  };
  const Case cases[] = {
      {"euh je pense que oui", "fr", "je pense que oui"},
      {"Euh je pense", "fr", "Je pense"},
      {"um so um I think", "en", "so I think"},
      {"euh bon alors", "fr-CA", "alors"},  // "bon" set off by the hesitation before it
      {"Ouais on y va", "fr", "Ouais on y va"},
      {"Ouais, on y va", "fr", "On y va"},
      {"Ben oui nan", "fr", "Ben oui nan"},
      {"umbrella hum", "en", "umbrella hum"},
      // A comma after a hesitation that opens its sentence, or follows a comma, goes with it.
      {"Euh, je pense", "fr", "Je pense"},
      {"je pense, euh, que oui", "fr", "je pense, que oui"},
      {"so, um I think", "en", "so, I think"},
      {"Details at ... uh, when the little hand is on the", "en", "Details at ... when the little hand is on the"},
      {"wait — um, not yet", "en", "wait — not yet"},
      // French hesitations only in French; elsewhere they are names and words.
      {"Ben said hello to everyone", "en", "Ben said hello to everyone"},
      {"send the report to ben at eight", "de", "send the report to ben at eight"},
      {"euh hello", "", "euh hello"},
      {"bah oui", "FR_be", "oui"},
      {"bah oui", "fra", "bah oui"},
      // Discourse words that are also words or names go only when set off by a comma or a
      // hesitation; a capitalised one after the first word of its sentence is a name.
      {"ben oui je viens avec Ben et Nan", "fr", "ben oui je viens avec Ben et Nan"},
      {"euh ben je pense", "fr", "je pense"},
      {"du coup, on y va", "fr", "on y va"},
      {"c'est bien, hein.", "fr", "c'est bien."},
      {"genre et nombre s'accordent", "fr", "genre et nombre s'accordent"},
      {"genre fiction sells", "en", "genre fiction sells"},
      {"Actually, no programmer writes BASIC", "en", "Actually, no programmer writes BASIC"},
      {"I was, like, totally lost", "en", "I was, like, totally lost"},
      {"I like um pizza", "en", "I like pizza"},
      {"genre, euh, c'est bien", "fr", "c'est bien"},
      {"uh-huh, that works for me", "en", "uh-huh, that works for me"},
      {"Um Ji-won called", "en", "Um Ji-won called"},
      {"um, Ji-won called", "en", "Ji-won called"},
      {"um acht Uhr", "de", "um acht Uhr"},
      {"Nan, je ne pense pas que Hein Dupont soit là", "fr", "Je ne pense pas que Hein Dupont soit là"},
      {"Il est parti. Ben a dit non", "fr", "Il est parti. Ben a dit non"},
      {"Il est parti. Euh Ben a dit non", "fr", "Il est parti. Ben a dit non"},
      {"I asked Um Jae-won, um, twice", "en", "I asked Um Jae-won, twice"},
      // Never inside a URL, an address, a path or an identifier.
      {"see example.com/um/uh now", "en", "see example.com/um/uh now"},
      {"write to ben@nan.fr euh demain", "fr", "write to ben@nan.fr demain"},
      {"open C:\\euh\\ben", "fr", "open C:\\euh\\ben"},
      // A stutter of a short function word keeps one copy, once; other doubled words, and
      // copies a comma sets apart, are meant.
      {"the the report is ready", "en", "the report is ready"},
      {"The the meeting is at noon", "en", "The meeting is at noon"},
      {"the the", "en", "the"},
      {"send it to to Paul", "en", "send it to Paul"},
      {"I I think so", "en", "I I think so"},
      {"if that makes sense to you you have a problem", "en", "if that makes sense to you you have a problem"},
      // Three copies or more are no single slip, and a copy closing its phrase with a mark
      // opens nothing: the word is named, every copy stays.
      {"the the the end", "en", "the the the end"},
      {"between Fish and and, and and and And, and And and and", "en",
       "between Fish and and, and and and And, and And and and"},
      {"between and and and Chips", "en", "between and and and Chips"},
      {"keine Steuerzeichen und und. Dann", "de", "keine Steuerzeichen und und. Dann"},
      {"go to to the shop and and then", "en", "go to the shop and then"},
      {"le le dossier", "fr", "le dossier"},
      {"I know that that is true", "en", "I know that that is true"},
      {"Bora Bora is far", "en", "Bora Bora is far"},
      {"No, no, no, there is no limit", "en", "No, no, no, there is no limit"},
      {"No no no", "en", "No no no"},
      {"nous nous sommes vus", "fr", "nous nous sommes vus"},
      {"die die Zeitung liest", "de", "die die Zeitung liest"},
      {"the the report", "pt", "the the report"},
      // Only the same word in the same case: "ET et" are a term and a word.
      {"Les listes ET et OU", "fr", "Les listes ET et OU"},
      {"send it TO to Paul", "en", "send it TO to Paul"},
      {"send it to To Paul", "en", "send it to To Paul"},
      {"Fine. The the report is ready", "en", "Fine. The report is ready"},
      // Correction markers: whole words after a clause break; they replace the words of
      // their own sentence that the correction aligns with, or nothing.
      {"send it to the office, I mean the client", "en", "send it to the client"},
      {"send it to Paul, I mean to Marie", "en", "send it to Marie"},
      {"the meeting is at 3 pm, I mean 4 pm", "en", "the meeting is at 4 pm"},
      {"at three, I mean four", "en", "at four"},
      {"call Paul, I mean Marie", "en", "call Marie"},
      {"To Paul, I mean to Marie", "en", "To Marie"},
      {"we will ship on time, I mean it", "en", "we will ship on time, I mean it"},
      {"the budget is fine, I mean, we could cut travel", "en", "the budget is fine, I mean, we could cut travel"},
      {"Tuesday, I mean Wednesday", "en", "Tuesday, I mean Wednesday"},
      {"filter it through merge with the thick option, I mean, it starts out lumpy and icky and then gets smooth", "en",
       "filter it through merge with the thick option, I mean, it starts out lumpy and icky and then gets smooth"},
      {"the office - I mean the client", "en", "the client"},
      {"oui \u2014 je veux dire non", "fr", "oui \u2014 je veux dire non"},
      {"on se voit mardi à 9 h, je veux dire 10 h", "fr", "on se voit mardi à 10 h"},
      {"We met. Send it to the office, I mean the client", "en", "We met. Send it to the client"},
      {"Fine!\nsend it Monday, I mean Tuesday", "en", "Fine!\nsend it Tuesday"},
      {"see example.com, I mean example.org", "en", "see example.com, I mean example.org"},
      {"I was clear. I mean what I say", "en", "I was clear. I mean what I say"},
      {"I mean, it works", "en", "I mean, it works"},
      {"I mean it", "en", "I mean it"},
      {"ok, I mean", "en", "ok, I mean"},
      {"tu veux dire que oui", "fr", "tu veux dire que oui"},
      // "wait" and "enfin" are ordinary words.
      {"can you wait, I'm almost done with the slides", "en", "can you wait, I'm almost done with the slides"},
      {"done. Wait the other one", "en", "done. Wait the other one"},
      {"Nous avons, enfin, trouvé la solution", "fr", "Nous avons, enfin, trouvé la solution"},
      {"c'est bon; enfin non", "fr", "c'est bon; enfin non"},
      {"I will wait here", "en", "I will wait here"},
      {"I await your reply", "en", "I await your reply"},
      // "actually" and "basically" are words with a meaning.
      {"actually basically it works", "en", "actually basically it works"},
      {"Basically, it works", "en", "Basically, it works"},
      {"Actually", "en", "Actually"},
      {"   ", "fr", "   "},
      {"", "fr", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_fillers(c.input, c.language), c.expected) << c.input;
}

// With "auto" the language is the one read in the text.
TEST(FillerRemoval, AutoLanguageIsReadFromTheText) {
  const platform::FakeTextLanguageIdentifier identifier({{"ben oui", "fr"}}, "en");
  EXPECT_EQ(filler_language("ben oui", "auto", identifier), "fr");
  EXPECT_EQ(filler_language("ben said", "auto", identifier), "en");
  EXPECT_EQ(filler_language("ben said", "", identifier), "en");
  EXPECT_EQ(filler_language("ben oui", "de", identifier), "de");
}

// A text the detector is not sure of has no language: no rule of one language removes a
// word by it, and a stutter goes only where every language the detector ranks has it.
TEST(FillerRemoval, UnsureAutoReadingNeedsEveryCandidate) {
  struct Unsure final : platform::TextLanguageIdentifier {
    std::vector<std::string> ranked;
    std::string identify(std::string_view) const override { return "en"; }
    std::optional<std::string> identify_reliably(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> candidate_languages(std::string_view) const override { return ranked; }
  };
  struct Case {
    std::vector<std::string> ranked;
    std::string said, reading, kept;
  };
  const Case cases[] = {
      {{"en"}, "the the report", "auto:en", "the report"},
      {{"de", "en"}, "in in Berlin", "auto:de,en", "in Berlin"},
      {{}, "the the report", "auto", "the the report"},
      {{"en", "fr"}, "the the report", "auto:en,fr", "the the report"},
      {{"en", "it"}, "in in Roma", "auto:en,it", "in in Roma"},
      {{"en", "xx-Latn"}, "and and then", "auto:en,xx-Latn", "and and then"},
      // Hesitations, discourse words and every other rule of one language keep their words.
      {{"en"}, "um so the plan holds", "auto:en", "um so the plan holds"},
      {{"fr"}, "ben, on y va", "auto:fr", "ben, on y va"},
      {{"pt"}, "a vida é um eco", "auto:pt", "a vida é um eco"},
  };
  for (const auto& c : cases) {
    Unsure unsure;
    unsure.ranked = c.ranked;
    const std::string reading = filler_language(c.said, "auto", unsure);
    EXPECT_EQ(reading, c.reading) << c.said;
    EXPECT_EQ(remove_fillers(c.said, reading), c.kept) << c.said << " (" << reading << ")";
  }
  // The compact detector ranks the short texts it is not sure of, and none of a weak fit.
  const auto cld2 = platform::make_cld2_text_language_identifier();
  const std::pair<const char*, const char*> read[] = {
      {"the the report", "auto:en"},
      {"und und dann", "auto:de"},
      {"a a", "auto"},
      {"", "auto"},
      {"\xff\xfe the the \xc3", "auto"},
      {"Je pense que nous devrions envoyer le devis à Paul demain matin", "fr"},
  };
  for (const auto& [said, reading] : read) EXPECT_EQ(filler_language(said, "auto", *cld2), reading) << said;
}

TEST(Punctuation, CategoriesAndEndings) {
  struct Case {
    std::string input;
    AppContextCategory category;
    std::string expected;
  };
  const Case cases[] = {
      {"  hello  world ", AppContextCategory::code, "  hello  world "},
      // A mark standing alone at the end is a word of its own ("cd ."): its space stays.
      {"hello  world .", AppContextCategory::chat, "hello world ."},
      {"hello  world , ok", AppContextCategory::chat, "hello world, ok"},
      {"hello world", AppContextCategory::document, "Hello world."},
      {"how are you", AppContextCategory::unknown, "How are you?"},
      {"  How Are you", AppContextCategory::unknown, "How Are you?"},
      {"pourquoi", AppContextCategory::document, "Pourquoi."},
      {"je vais acheter du pain et", AppContextCategory::document, "Je vais acheter du pain et"},
      {"on se voit demain, tu vois", AppContextCategory::document, "On se voit demain, tu vois"},
      {"it's done , ok", AppContextCategory::document, "It's done, ok"},
      {"wait\u2026", AppContextCategory::document, "Wait\u2026"},
      {"one;", AppContextCategory::document, "One;"},
      {"\u00dfa", AppContextCategory::document, "SSa."},
      {"a\tb", AppContextCategory::notes, "A\tb."},
      {" \n ", AppContextCategory::document, " \n "},
      // A text opening with a URL, an address, a path or an identifier keeps its first letter.
      {"https://example.com is up", AppContextCategory::document, "https://example.com is up."},
      {"iPhone sales are up", AppContextCategory::document, "iPhone sales are up."},
      {"ben@example.com wrote", AppContextCategory::notes, "ben@example.com wrote."},
      {"user_id is empty", AppContextCategory::document, "user_id is empty."},
      {"open https://x.org please", AppContextCategory::document, "Open https://x.org please."},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_punctuation(c.input, c.category), c.expected) << c.input;
}

// A "?" only where the last sentence is a question in its language; statements opening
// with an interrogative, "que" or "ou" stay statements.
TEST(Punctuation, QuestionsInTheirLanguage) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"when is the meeting", "en", true},
      {"where is Paul", "en", true},
      {"how many people are coming", "en", true},
      {"what time is it", "en", true},
      {"what's the plan", "en", true},
      {"can you send it", "en", true},
      {"do you know", "en", true},
      {"Is the build green", "en-US", true},
      {"We shipped. Did the tests pass", "en", true},
      {"when the build finishes deploy it to staging", "en", false},
      {"When a woman marries she gets a boarder", "en", false},
      {"what is done cannot be undone", "en", false},
      {"do the dishes", "en", false},
      {"may the force be with you", "en", false},
      {"How are you", "fr", false},
      {"où est la gare", "fr", true},
      {"avez-vous le dossier", "fr", true},
      {"est-ce que tu viens", "fr", true},
      {"quand viens-tu", "fr", true},
      {"que la fête commence", "fr", false},
      {"ou alors on reste à la maison", "fr", false},
      {"quand il pleut on reste", "fr", false},
      {"rendez-vous demain à 9 h", "fr", false},
      {"wann kommst du", "de", true},
      {"hast du Zeit", "de", true},
      {"um acht Uhr treffen wir uns", "de", false},
      {"wer wagt gewinnt", "de", false},
      {"dónde está la estación", "es", true},
      {"cuando llegues avísame", "es", false},
      {"qué bonito día", "es", false},
      {"perché non vieni", "it", false},
      {"how are you", "", true},
      {"où est la gare", "", true},
  };
  for (const auto& [text, language, question] : cases) EXPECT_EQ(is_question(text, language), question) << text;
  // Judged on what was dictated; the recogniser's own mark stays.
  EXPECT_EQ(fix_punctuation("what I would like is a toy", AppContextCategory::document, std::nullopt, "en",
                            "actually what I would like is a toy"),
            "What I would like is a toy.");
  EXPECT_EQ(fix_punctuation("is it.", AppContextCategory::document, std::nullopt, "en"), "Is it.");
  // French keeps its space before "!", "?", ";" and ":"; other languages close it up.
  EXPECT_EQ(fix_punctuation("Enfin ! Nous y sommes : ici ; voilà .", AppContextCategory::document, std::nullopt, "fr"),
            "Enfin ! Nous y sommes : ici ; voilà .");
  EXPECT_EQ(fix_punctuation("Finally ! Here we are .", AppContextCategory::document, std::nullopt, "en"),
            "Finally! Here we are .");
}

// Precision first: an order, a wish or a request never gets a "?"; a question word or an
// inversion asks in every language; a sentence that asks only by its tone, or goes on
// with a tale ("he bridled"), stays a statement.
TEST(Punctuation, OrdersStayOrdersAndQuestionWordsAsk) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      // Orders and wishes.
      {"do it now", "en", false},
      {"do it now before you forget", "en", false},
      {"have it ready by noon", "en", false},
      {"have a look at the logs", "en", false},
      {"may you live in interesting times", "en", false},
      {"may we together become greater than the sum of us", "en", false},
      {"may it all turn out to your happiness", "en", false},
      {"would you mind not bobbing your head", "en", false},
      {"does the same as the system call of that name", "en", false},
      {"fais-le maintenant", "fr", false},
      {"dites-moi la vérité", "fr", false},
      {"prenez vos affaires et partez", "fr", false},
      {"mach das sofort", "de", false},
      {"gib mir das Buch", "de", false},
      {"sei vorsichtig", "de", false},
      {"hazlo ahora", "es", false},
      {"dime la verdad", "es", false},
      {"tienes que irte ahora", "es", false},
      {"que te vaya bien", "es", false},
      {"puedes engañar a todo el mundo algún tiempo", "es", false},
      {"do it now", "", false},
      // Questions.
      {"do you have a minute", "en", true},
      {"may I come in", "en", true},
      {"shall we go", "en", true},
      {"have you seen it", "en", true},
      {"do they do refunds", "en", true},
      {"pourquoi le serveur ne répond plus", "fr", true},
      {"comment tu fais ça", "fr", true},
      {"où il habite maintenant", "fr", true},
      {"combien ça coûte", "fr", true},
      {"warum funktioniert der Build nicht", "de", true},
      {"wieso geht das nicht", "de", true},
      {"wie funktioniert das", "de", true},
      {"tienes tiempo", "es", true},
      {"puedes llamarme mañana", "es", true},
      {"donde está la estación", "es", true},
      {"cuanto cuesta el billete", "es", true},
      {"cuánto te debo", "es", true},
      {"cuántos años tienes", "es", true},
      {"Cuántas te tendrán envidia", "es", false},
      {"cuánto te quiero", "es", false},
      {"¿tienes un momento para hablar de la factura de este mes", "es", true},
      {"pourquoi le serveur ne répond plus", "", true},
      // What cannot be told stays a statement.
      {"tu viens ce soir", "fr", false},
      {"vous partez demain", "fr", false},
      {"pourquoi pas", "fr", false},
      {"Was wollen Sie werden wird der Rekrut gefragt", "de", false},
      {"Warum hast du das gemacht empört sich ein Kollege", "de", false},
      {"Willst du dir den Tag versauen mußt du in den Spiegel schauen", "de", false},
      {"Warum das so ist, weiß niemand", "de", false},
      {"Donde hay patrón no manda marinero", "es", false},
      {"Donde hay amor hay dolor", "es", false},
      {"Quien vale mucho hace mucho", "es", false},
      {"Warum weiß ich auch nicht", "de", false},
      {"Wer schreit der lügt", "de", false},
      {"Wie können Sie nur so gut über Frauen schreiben", "de", false},
      {"Quién lee y escribe nunca pide pan", "es", false},
      {"Quién no gusta del vino tiene otros peores vicios", "es", false},
      {"quién sabe dónde está", "es", true},
      {"Wie bekommt man den nun die Diskette aus dem Laufwerk", "de", false},
      {"Where did you get this meat he bridled hoarsely", "en", false},
      {"What's the matter grumbled the boss", "en", false},
      {"Is it steady or moving astern the captain called out", "en", false},
      {"Can I get you another sir the drifter stammered", "en", false},
  };
  for (const auto& [text, language, question] : cases) EXPECT_EQ(is_question(text, language), question) << text;
  // The recogniser's own mark stays; "¿" opening the sentence asks.
  const std::tuple<const char*, const char*, const char*> ends[] = {
      {"tienes tiempo.", "es", "Tienes tiempo."},
      {"¿tienes tiempo?", "es", "¿tienes tiempo?"},
      {"¿vienes mañana", "es", "¿vienes mañana?"},
      {"do it now!", "en", "Do it now!"},
      {"pourquoi le serveur ne répond plus", "fr", "Pourquoi le serveur ne répond plus?"},
      {"tu viens ce soir", "fr", "Tu viens ce soir."},
  };
  for (const auto& [text, language, expected] : ends)
    EXPECT_EQ(fix_punctuation(text, AppContextCategory::document, std::nullopt, language), expected) << text;
}

// Marks standing alone, said as words, keep their spaces whatever the marks; a mark left
// before the end of a word ("done , ok") or a sentence ("Finally ! Here") closes up.
TEST(Punctuation, MarksStandingAloneKeepTheirSpaces) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"commands separated by a ; run in order", "en", "Commands separated by a ; run in order."},
      {"unzip ; touch ; finger", "en", "Unzip ; touch ; finger."},
      {"Si .. apparaît dans le chemin", "fr", "Si .. apparaît dans le chemin."},
      {"go up with cd .. then", "en", "Go up with cd .. then."},
      {"if ... if you had died", "en", "If ... if you had died."},
      {"piles of paper .... everyone was eating", "en", "Piles of paper .... everyone was eating."},
      {"the problem .. and since", "en", "The problem .. and since."},
      {"type a !, then enter", "en", "Type a !, then enter."},
      {"K(11), ..., K(1n) sind", "de", "K(11), ..., K(1n) sind."},
      {"use : as the separator", "en", "Use : as the separator."},
      {"press ? for help", "en", "Press ? for help."},
      {"lines starting with ! are comments", "en", "Lines starting with ! are comments."},
      {"he asked if I had questions , I said yes", "en", "He asked if I had questions , I said yes."},
      {"ficar sábio , opcional.", "pt", "Ficar sábio , opcional."},
      {"SMOKING IS NOW ALLOWED !!!", "en", "SMOKING IS NOW ALLOWED !!!"},
      {"worgs grate !!", "en", "Worgs grate !!"},
      {"then … what", "en", "Then … what."},
      {"Werkzeuge (startpar(8), bootlogd(8), …) laufen", "de", "Werkzeuge (startpar(8), bootlogd(8), …) laufen."},
      {"wie «dpkg -i …» y «debi …».", "es", "Wie «dpkg -i …» y «debi …»."},
      {"E la mattina ?\".", "it", "E la mattina ?\"."},
      {"Maradona es zurdo !.", "es", "Maradona es zurdo !."},
      {"mcopy a: .), werden", "de", "Mcopy a: .), werden."},
      // Marks that end the word or the sentence before them.
      {"it's done , ok", "en", "It's done, ok"},
      {"really ?! Yes", "en", "Really?! Yes."},
      {"finally . Here we are", "en", "Finally. Here we are."},
  };
  for (const auto& [text, language, expected] : cases)
    EXPECT_EQ(fix_punctuation(text, AppContextCategory::document, std::nullopt, language), expected) << text;
}

// A dictation that opens with a shell command and an option keeps its case and gets no
// mark; a command word in prose is a word.
TEST(Punctuation, CommandsKeepTheirCase) {
  const TextCase cases[] = {
      {"git commit -m", "git commit -m"},
      {"ls -la", "ls -la"},
      {"git push --force origin main", "git push --force origin main"},
      {"docker run --rm -it ubuntu", "docker run --rm -it ubuntu"},
      {"make -j8", "make -j8"},
      {"git is a version control system", "Git is a version control system."},
      {"find the file", "Find the file."},
      {"make sure it works - twice", "Make sure it works - twice."},
      {"python3 -m venv .venv", "Python3 -m venv .venv."},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_punctuation(c.input, AppContextCategory::document), c.expected) << c.input;
}

// A mark that starts a word (a dot file, a decimal without its zero, a face, a flag)
// keeps the space before it; a mark that ends a word still closes up to it.
TEST(Punctuation, MarksThatStartAWordKeepTheirSpace) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"open the .env file", "en", "Open the .env file."},
      {"python3 -m venv .venv", "en", "Python3 -m venv .venv."},
      {"set the opacity to .8", "en", "Set the opacity to .8."},
      {"thanks :) see you", "en", "Thanks :) see you."},
      {"done ;-) bye", "en", "Done ;-) bye."},
      {"sad :( really", "", "Sad :( really."},
      {"add color red !important", "en", "Add color red !important."},
      {"the files .gz , .bz2 and .xz", "en", "The files .gz, .bz2 and .xz."},
      {"so ...and then", "en", "So ...and then."},
      {"wait . . . go", "en", "Wait . . . go."},
      {"is it ?! no", "en", "Is it?! no."},
      {"he said \"stop .\" twice", "en", "He said \"stop .\" twice."},
      {"(see above .) then", "en", "(see above .) then."},
      {"der \"foo1 foo2 …\"-Liste", "de", "Der \"foo1 foo2 …\"-Liste."},
      {"der \"foo1 foo2 …\" Liste", "de", "Der \"foo1 foo2 …\" Liste."},
      {"les fichiers .dsc et .changes", "fr", "Les fichiers .dsc et .changes."},
      {"archives .deb ? oui", "fr", "Archives .deb ? oui."},
      {"merci :) à demain", "fr", "Merci :) à demain."},
      {"c'est fini . Enfin ! voilà , ici", "fr", "C'est fini. Enfin ! voilà, ici."},
  };
  for (const auto& [text, language, expected] : cases)
    EXPECT_EQ(fix_punctuation(text, AppContextCategory::document, std::nullopt, language), expected) << text;
  // Chat targets get only the spacing, by the same rule.
  EXPECT_EQ(fix_punctuation("cd .config , then ls :)", AppContextCategory::chat), "cd .config, then ls :)");
}

TEST(Punctuation, TrailingSilenceBoundary) {
  for (const auto& [quiet, expected] : {std::pair<size_t, std::string>{6719, "Hello world"}, {6720, "Hello world."}}) {
    std::vector<float> samples(100, 0.5f);
    samples.insert(samples.end(), quiet, 0.003f);  // 0.003² is below 0.00001
    EXPECT_EQ(fix_punctuation("hello world", AppContextCategory::document, samples), expected) << quiet;
  }
  const std::vector<float> silent(7000, 0.0f);
  EXPECT_EQ(fix_punctuation("hello world", AppContextCategory::document, silent), "Hello world.");
}

TEST(Punctuation, EmailLayoutInSeveralLanguages) {
  const TextCase cases[] = {
      // A sign-off is set apart only when it opens its own sentence or line.
      {"bonjour équipe merci pour le document. cordialement",
       "Bonjour équipe,\n\nMerci pour le document.\n\nCordialement."},
      {"bonjour équipe merci pour le document cordialement",
       "Bonjour équipe,\n\nMerci pour le document cordialement."},
      {"this one is the best", "This one is the best."},
      {"see you soon\nbest regards", "See you soon\n\nBest regards."},
      {"bonjour je voulais savoir si tu viens", "Bonjour je voulais savoir si tu viens."},
      {"Hi, can you send the file", "Hi,\n\nCan you send the file."},
      {"hallo anna wie geht es dir? viele grüße", "Hallo anna,\n\nWie geht es dir?\n\nViele grüße."},
      {"hola maría te envío el informe. saludos", "Hola maría,\n\nTe envío el informe.\n\nSaludos."},
      {"привет иван как дела! с уважением", "Привет иван,\n\nКак дела!\n\nС уважением."},
      {"thanks for the help\u2026 best", "Thanks for the help\u2026\n\nBest."},
      {"thanks for the help best", "Thanks for the help best."},
      // Nothing inside an address or an identifier changes.
      {"hi, iPhone notes attached. best", "Hi,\n\niPhone notes attached.\n\nBest."},
      {"cheers", "Cheers."},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_punctuation(c.input, AppContextCategory::email), c.expected) << c.input;
}

std::string match(std::string_view text, std::initializer_list<CustomWordTerm> terms, double threshold = 0.18) {
  const std::vector<CustomWordTerm> list(terms);
  return apply_custom_words(text, list, threshold);
}

TEST(CustomWords, Table) {
  struct Case {
    std::string input;
    std::vector<CustomWordTerm> terms;
    std::string expected;
  };
  const std::vector<CustomWordTerm> openai = {{"OpenAI"}};
  const std::vector<CustomWordTerm> kube = {{"Kubernetes"}};
  const std::vector<CustomWordTerm> nasa = {{"NASA"}};
  const Case cases[] = {
      {"I use open ai daily", openai, "I use OpenAI daily"},
      {"openai", openai, "OpenAI"},
      {"Openai,", openai, "OpenAI,"},
      {"OPENAI", openai, "OPENAI"},
      {"(open ai)", openai, "(OpenAI)"},
      {"\u00abopenai\u00bb", openai, "\u00abOpenAI\u00bb"},
      {"openai\u2026", openai, "OpenAI\u2026"},
      {"kudernetes", kube, "kudernetes"},  // score exactly 0.1: not below the threshold
      {"kubernetess", kube, "Kubernetes"},
      {"kubernetis", kube, "Kubernetes"},
      {"jyra", {{"Jira"}}, "Jira"},
      {"n a s a", nasa, "NASA"},
      {"en ay ess ay", nasa, "NASA"},
      {"N A S A", nasa, "NASA"},
      {"n a s", nasa, "n a s"},
      {"a p i", {{"API"}}, "a p i"},
      {"the figma", {{"Figma"}}, "the Figma"},
      {"hello   world\nagain", openai, "hello world again"},
      // The first term of equal score wins.
      {"jira", {{"Jira"}, {"JIRA"}}, "Jira"},
      // Learned terms do not undo a word's own case unless they carry case marks.
      {"the figma file", {{"Figma", true}}, "the figma file"},
      {"figmaa", {{"Figma", true}}, "Figma"},
      // Two words of the language: a learned term takes them only when learned from them.
      {"open ai", {{"OpenAI", true}}, "open ai"},
      {"open ai", {{"OpenAI", true, {"open ai"}}}, "OpenAI"},
      {"k8s", {{"K8s", true}}, "K8s"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_custom_words(c.input, c.terms, 0.18), c.expected) << c.input;
}

// The engine's stage: its custom words are the user's own, voice-profile and adaptive
// terms are learned and keep the case guard.
TEST(CustomWords, EngineStageMarksLearnedTermsByTheirWeight) {
  CustomWordStage stage([] { return 0.18; });
  const transcription::VocabularyTerm own[] = {{"Figma", transcription::kCustomWordWeight}};
  const transcription::VocabularyTerm profile[] = {{"Figma", 10}};
  const transcription::VocabularyTerm adaptive[] = {{"Figma", 8}};
  EXPECT_EQ(stage.apply_custom_words("the figma file", own, "en"), "the Figma file");
  EXPECT_EQ(stage.apply_custom_words("the figma file", profile, "en"), "the figma file");
  EXPECT_EQ(stage.apply_custom_words("the figma file", adaptive, "en"), "the figma file");
  EXPECT_EQ(stage.apply_custom_words("the figmaa file", adaptive, "en"), "the Figma file");
  CustomWordStage off([] { return 0.0; });
  EXPECT_EQ(off.apply_custom_words("the figma file", own, "en"), "the figma file");
}

// Scores are exact fractions: one equal to the threshold keeps the word, one a hair
// below replaces it.
TEST(CustomWords, ThresholdBoundary) {
  struct Case {
    const char* word;
    const char* term;
    double threshold;
    const char* expected;
  };
  const Case cases[] = {
      // 2 edits over 6, sound-alike: 2/6 × 3/10 = 1/10.
      {"open", "OpenAI", 0.18, "open"},
      {"open", "OpenAI", 0.1, "open"},
      {"open", "OpenAI", 0.100001, "open"},  // capped at 0.1
      // 1 edit over 10, not a sound-alike: 1/10.
      {"kudernetes", "Kubernetes", 0.1, "kudernetes"},
      // 1 edit over 4, sound-alike: 1/4 × 3/10 = 0.075.
      {"jyra", "Jira", 0.075, "jyra"},
      {"jyra", "Jira", 0.075001, "Jira"},
      {"jyra", "Jira", 0.05, "jyra"},
      // 1 edit over 10, sound-alike: 0.03.
      {"kubernetis", "Kubernetes", 0.03, "kubernetis"},
      {"kubernetis", "Kubernetes", 0.030001, "Kubernetes"},
      // Exact keys score 0 and match under any positive threshold.
      {"openai", "OpenAI", 0.000001, "OpenAI"},
      {"openai", "OpenAI", 0.0, "openai"},
      {"openai", "OpenAI", -1.0, "openai"},
      {"openai", "OpenAI", std::nan(""), "openai"},
  };
  for (const auto& c : cases) {
    const std::vector<CustomWordTerm> terms = {{c.term}};
    EXPECT_EQ(apply_custom_words(c.word, terms, c.threshold), c.expected) << c.word << " at " << c.threshold;
  }
  EXPECT_EQ(match("open the door please", {{"OpenAI"}}), "open the door please");
}

// URLs, addresses, paths and identifiers are never matched, nor part of a run.
TEST(CustomWords, LeavesProtectedTokensAlone) {
  const TextCase cases[] = {
      {"see https://openai.com/blog", "see https://openai.com/blog"},
      {"mail openai@example.com", "mail openai@example.com"},
      {"cd ~/openai/src", "cd ~/openai/src"},
      {"set open_ai to true", "set open_ai to true"},
      {"call openAi now", "call openAi now"},
      {"open ai/x", "open ai/x"},  // a run would take the path's word
      {"openai and open ai", "OpenAI and OpenAI"},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.input, {{"OpenAI"}}), c.expected) << c.input;
}

TEST(CustomWords, HelpersAndMergedList) {
  EXPECT_EQ(normalize_match_word("(e-mail),"), "e-mail");
  EXPECT_EQ(trim_non_alphanumeric("..."), std::make_pair(std::string_view("..."), std::string_view("...")));
  const std::vector<std::string_view> spelled = {"Bee", "zède", "x"};
  EXPECT_EQ(spell_letter_names(spelled), "bzx");
  const std::vector<std::string_view> not_spelled = {"bee", "double"};
  EXPECT_EQ(spell_letter_names(not_spelled), std::nullopt);

  settings::AppSettings s;
  s.custom_words = {" Foo", "foo", "", "Bär "};
  s.workspace_custom_words = {"FOO", "bär", "BÄR", "Baz"};  // only ASCII letters compare without case
  EXPECT_EQ(merged_custom_words(s), (std::vector<std::string>{"Foo", "Bär", "BÄR", "Baz"}));
  const std::vector<std::string> words = {" Foo", "foo", "", "Bar "};
  EXPECT_EQ(clean_workspace_words(words), (std::vector<std::string>{"Foo", "Bar"}));
}

TEST(VoiceSnippets, FuzzyMatching) {
  auto one = [](std::string trigger) { return std::vector<settings::VoiceSnippet>{{"snip_1", trigger, "EXPANDED"}}; };
  struct Case {
    std::string trigger;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"sign off", "Sign-off.", true},
      {"sign off", "sign off!", true},
      {"sign off", "SIGN OFF", true},
      {"sign off", "sign off now", false},
      {"insert my address", "insert my adress", true},
      {"insert my address", "insert me address", false},
      {"please send the quarterly report", "please send the quartely repor", true},
      {"please send the quarterly report", "plese send the quartely repor", false},
      {"please send the quarterly report", "please send the quarterly reprot", false},
      {"send my address", "Send my adress.", true},
      {"cat", "car", false},
      {"send it", "send it now", false},
      {"hello", "   ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_voice_snippet(c.text, one(c.trigger)).has_value(), c.matches) << c.trigger << " / " << c.text;

  const std::vector<settings::VoiceSnippet> two = {{"a", "sign off", "first"}, {"b", "Sign-off", "second"}};
  EXPECT_EQ(match_voice_snippet("sign off", two), "first");
  EXPECT_EQ(match_voice_snippet("sign off", {}), std::nullopt);
}

TEST(VoiceSnippets, Validation) {
  EXPECT_TRUE(validate_voice_snippet(200, 10000));
  EXPECT_EQ(validate_voice_snippet(201, 1).error().message, "Trigger too long (201 chars, max 200)");
  EXPECT_EQ(validate_voice_snippet(0, 1).error().message, "Trigger cannot be empty");
  EXPECT_EQ(validate_voice_snippet(1, 0).error().message, "Expansion cannot be empty");
  EXPECT_EQ(validate_voice_snippet(1, 10001).error().message, "Expansion too long (10001 chars, max 10000)");
  std::vector<settings::VoiceSnippet> list;
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\u00e9";
  EXPECT_TRUE(add_voice_snippet(list, accented, "x"));
  auto id = new_snippet_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->starts_with("snip_"));
  EXPECT_EQ(id->size(), 21u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(*id, *new_snippet_id());
}

TEST(ChineseConversion, BothWaysAndOtherLanguages) {
  EXPECT_EQ(convert_chinese_variant("软件", "zh-Hant"), "軟體");
  EXPECT_EQ(convert_chinese_variant("軟體", "zh-Hans"), "软件");
  EXPECT_EQ(convert_chinese_variant("软件", "zh"), "软件");
  EXPECT_EQ(convert_chinese_variant("软件", "auto"), "软件");
  EXPECT_EQ(convert_chinese_variant("软\xff件", "zh-Hant"), "软\xff件");
}

TEST(TextStages, InPipelineOrder) {
  test_support::TempDir dir;
  DictionaryManager dictionary(dir.path() / "dictionary.json");
  ASSERT_TRUE(dictionary.add_entry("quill", "Quillora"));
  const std::vector<settings::VoiceSnippet> snippets = {{"s", "sign off", "Best regards,\nAnna"}};
  const std::string said = "um hello team quill api is ready. um cheers";
  const platform::FakeTextLanguageIdentifier identifier({{said, "en"}}, "en");
  TextStageInputs inputs{.selected_language = "auto", .category = AppContextCategory::email, .recording = {},
                         .dictionary = &dictionary,
                         .snippets = snippets, .language_identifier = &identifier};
  // Fillers go before punctuation closes the sentence; the dictionary sees the result.
  EXPECT_EQ(run_text_stages(said, inputs).text,
            "Hello team,\n\nQuillora API is ready.\n\nCheers.");
  const auto expanded = run_text_stages("um, sign off", inputs);
  EXPECT_TRUE(expanded.snippet_matched);
  EXPECT_EQ(expanded.text, "Best regards,\nAnna");
  inputs.selected_language = "zh-Hant";
  inputs.category = AppContextCategory::chat;
  EXPECT_EQ(run_text_stages("软件 api", inputs).text, "軟體 API");

  // The recording decides the ending only for longer prose dictations.
  const std::vector<float> talking(48000, 0.5f);
  inputs.recording = talking;
  inputs.category = AppContextCategory::document;
  EXPECT_EQ(run_text_stages("one two three four five six seven", inputs).text, "One two three four five six seven");
  EXPECT_EQ(run_text_stages("one two three four five six", inputs).text, "One two three four five six.");
  inputs.category = AppContextCategory::email;
  EXPECT_EQ(run_text_stages("one two three four five six seven", inputs).text, "One two three four five six seven.");
  inputs.category = AppContextCategory::document;
  inputs.recording = std::span<const float>(talking).first(47999);
  EXPECT_EQ(run_text_stages("one two three four five six seven", inputs).text, "One two three four five six seven.");
}

// Random bytes and broken sequences through every pass: nothing fails or reads out of
// bounds (run under the sanitizer preset).
TEST(TextPasses, AnyBytes) {
  std::vector<std::string> inputs = {"\xff\xfe", "abc\xc3", "\xc3(", "\xe2\x82", "I mean, \xed\xa0\x80 x",
                                     "the the \xf0\x9f", std::string("a\0b", 3), "\xe2\x80\xa6\xe2"};
  std::mt19937 random(14);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 64);
  const char alphabet[] = " ,.eaIm\t\n";
  for (int i = 0; i < 400; ++i) {
    std::string s;
    const int n = length(random);
    for (int j = 0; j < n; ++j)
      s += static_cast<char>(i % 2 ? byte(random) : alphabet[static_cast<size_t>(byte(random)) % (sizeof alphabet - 1)]);
    inputs.push_back(std::move(s));
  }
  const std::vector<CustomWordTerm> terms = {{"OpenAI"}, {"NASA"}, {"Figma", true}};
  const std::vector<settings::VoiceSnippet> snippets = {{"s", "sign off", "bye"}};
  const std::vector<float> samples(10, 0.0f);
  for (const auto& s : inputs) {
    (void)collapse_spaces(s);
    (void)normalize_snippet_text(s);
    (void)remove_fillers(s, "fr");
    for (auto category : {AppContextCategory::email, AppContextCategory::chat, AppContextCategory::document})
      (void)fix_punctuation(s, category, samples);
    (void)apply_custom_words(s, terms, 0.18);
    (void)match_voice_snippet(s, snippets);
    (void)convert_chinese_variant(s, "zh-Hant");
  }
  EXPECT_EQ(collapse_spaces("\xff  \xfe"), "\xff \xfe");
  EXPECT_EQ(remove_fillers("\xff um x", "en"), "\xff x");
}

}  // namespace
}  // namespace quillora::text
