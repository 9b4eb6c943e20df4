// What a dictation becomes on its way from the recogniser to the target field, through
// every text stage the program runs, in its order: custom words (the transcription run),
// Chinese script, fillers, punctuation, dictionary and snippets (post-processing), then
// smart paste (insertion). This table is the reference for what the text stages do.
#include <string>

#include <gtest/gtest.h>

#include "test_support/dictation_text_chain.h"

namespace quillora::text {
namespace {

using context::AppContextCategory;
constexpr auto document = AppContextCategory::document;
constexpr auto email = AppContextCategory::email;
constexpr auto chat = AppContextCategory::chat;
constexpr auto code = AppContextCategory::code;
constexpr auto notes_target = AppContextCategory::notes;

struct Dictation {
  const char* said;          // what the recogniser heard
  const char* language;      // the settings' dictation language
  AppContextCategory where;  // the kind of program the text goes to
  const char* before_caret;  // the field's text before the caret
  const char* pasted;        // what reaches the field
};

// The user's setup for every row: three custom words, one dictionary entry, one snippet.
test_support::DictationTextChain users_chain() {
  return test_support::DictationTextChain({.custom_words = {"OpenAI", "Kubernetes", "Figma"},
                                           .dictionary = {{"dev ops", "DevOps"}},
                                           .snippets = {{"snip_1", "my address", "12 Rue de la Paix, 75002 Paris"}}});
}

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
      // A French discourse word goes only when set off; a capitalised one inside the
      // sentence is a name.
      {"ben oui je viens demain avec Ben et Nan", "fr", document, "", "Ben oui je viens demain avec Ben et Nan."},
      {"ben, je viens demain avec Ben et Nan", "fr", document, "", "Je viens demain avec Ben et Nan."},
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
      {"the sql query reads the api", "en", document, "", "The SQL query reads the API."},
      {"uh I'll open a kubernetis ticket, um, for the figma export", "en", document, "",
       "I'll open a Kubernetes ticket, for the Figma export."},
      // "user id" and "sequel" are English words; "dev ops" is the user's own entry.
      {"set the user id in the sequel query for dev ops", "en", document, "",
       "Set the user id in the sequel query for DevOps."},
      // A correction replaces the words it corrects; when none align every word stays, and
      // one opening its sentence has nothing to take back.
      {"on se voit mardi, je veux dire mercredi à 10 h", "fr", document, "",
       "On se voit mardi, je veux dire mercredi à 10 h."},
      {"on se voit mardi à 9 h, je veux dire 10 h", "fr", document, "", "On se voit mardi à 10 h."},
      {"The tests pass. We ship on monday, I mean tuesday", "en", document, "",
       "The tests pass. We ship on monday, I mean tuesday."},
      {"The tests pass. Send it to Paul, I mean to Marie", "en", document, "", "The tests pass. Send it to Marie."},
      {"I mean, the Kubernetes cluster in eu-west-1 is down", "en", document, "",
       "I mean, the Kubernetes cluster in eu-west-1 is down."},
      // The language of an "auto" dictation is read from its text.
      {"euh je pense qu'on devrait envoyer le devis à Ben demain matin", "auto", document, "",
       "Je pense qu'on devrait envoyer le devis à Ben demain matin."},
      {"Ben and I will ship the release tonight", "auto", document, "", "Ben and I will ship the release tonight."},
      // A snippet replaces the whole dictation.
      {"my address", "en", document, "", "12 Rue de la Paix, 75002 Paris"},
  };
  auto chain = users_chain();
  for (const auto& d : table) EXPECT_EQ(chain.run(d.said, d.language, d.where, d.before_caret).pasted, d.pasted) << d.said;
}

// Ordinary sentences keep every word the user said, with default settings: no rule
// deletes, changes or doubles a word the user meant, turns a statement into a question
// or capitalises inside a sentence.
TEST(TextChain, OrdinarySentencesKeepTheirWords) {
  const Dictation table[] = {
      // Self-corrections replace only the words they correct.
      {"we will ship on time, I mean it", "en", document, "", "We will ship on time, I mean it."},
      {"the budget is fine, I mean, we could cut travel", "en", document, "",
       "The budget is fine, I mean, we could cut travel."},
      {"the meeting is at 3 pm, I mean 4 pm", "en", document, "", "The meeting is at 4 pm."},
      {"it costs 5 euros, I mean 6 euros", "en", document, "", "It costs 6 euros."},
      {"call Paul, I mean Marie", "en", document, "", "Call Marie."},
      // Doubled names and repeated words are meant; a hyphenated word is one word.
      {"Bora Bora is where we spent our honeymoon", "en", document, "", "Bora Bora is where we spent our honeymoon."},
      {"Walla Walla onions", "en", document, "", "Walla Walla onions."},
      {"uh-huh, that works for me", "en", document, "", "Uh-huh, that works for me."},
      {"No, no, no, no, there is no limit", "en", document, "", "No, no, no, no, there is no limit."},
      {"Row row row your bits", "en", document, "", "Row row row your bits."},
      {"the the report is ready", "en", document, "", "The report is ready."},
      // Fillers only in their own language, and words or names only when set off.
      {"genre fiction sells well in airports", "en", document, "", "Genre fiction sells well in airports."},
      {"genre et nombre s'accordent avec le nom", "fr", document, "", "Genre et nombre s'accordent avec le nom."},
      {"Ben arrive demain à 9 h", "fr", document, "", "Ben arrive demain à 9 h."},
      {"Nan Goldin expose à Paris", "fr", document, "", "Nan Goldin expose à Paris."},
      {"Um Ji-won called this morning", "en", document, "", "Um Ji-won called this morning."},
      {"um acht Uhr treffen wir uns", "de", document, "", "Um acht Uhr treffen wir uns."},
      {"es ist unklar um wen es geht", "de", document, "", "Es ist unklar um wen es geht."},
      {"um homem entrou no bar", "pt", document, "", "Um homem entrou no bar."},
      {"o windows 98 é realmente um sistema operacional multitarefa", "auto", document, "",
       "O windows 98 é realmente um sistema operacional multitarefa."},
      {"actually what I would like is a little toy spaceship", "en", document, "",
       "Actually what I would like is a little toy spaceship."},
      // Built-in terms leave words of the language, domains and package names alone.
      {"the sequel to Dune is better than the first film", "en", document, "",
       "The sequel to Dune is better than the first film."},
      {"deploy it to quillora.github.io", "en", document, "", "Deploy it to quillora.github.io."},
      {"npm install react-dom", "en", document, "", "Npm install react-dom."},
      // Statements stay statements; questions of the language get their mark.
      {"when the build finishes deploy it to staging", "en", document, "",
       "When the build finishes deploy it to staging."},
      {"When a woman marries she gets a boarder", "en", document, "", "When a woman marries she gets a boarder."},
      {"when is the next release", "en", document, "", "When is the next release?"},
      {"que la fête commence", "fr", document, "", "Que la fête commence."},
      {"ou alors on reste à la maison ce soir", "fr", document, "", "Ou alors on reste à la maison ce soir."},
      {"où est la gare", "fr", document, "", "Où est la gare?"},
      {"Enfin ! Nous y sommes.", "fr", document, "", "Enfin ! Nous y sommes."},
      // A leading number starts the sentence.
      {"3 apples and 2 pears please.", "en", document, "", "3 apples and 2 pears please."},
      {"42 is the answer", "en", document, "", "42 is the answer."},
  };
  test_support::DictationTextChain chain;
  for (const auto& d : table) EXPECT_EQ(chain.run(d.said, d.language, d.where, d.before_caret).pasted, d.pasted) << d.said;
}

// With "auto", a sentence of one language reaches the field as it does with that language
// chosen, the short ones the detector is not sure of included: a stutter goes where every
// language it ranks has it, and a spoken form that is a word of a language stays.
TEST(TextChain, AutoGivesWhatTheLanguageGives) {
  struct Row {
    const char* said;
    const char* language;
    const char* pasted;
  };
  const Row table[] = {
      {"sequel", "en", "Sequel."},
      {"the the report", "en", "The report."},
      {"and and then we left", "en", "And then we left."},
      {"I need the the report by Friday", "en", "I need the report by Friday."},
      {"the sequel to Dune is better than the first film", "en", "The sequel to Dune is better than the first film."},
      {"um I think we should go", "en", "I think we should go."},
      {"le le dossier est prêt", "fr", "Le dossier est prêt."},
      {"c'est la la fin", "fr", "C'est la fin."},
      {"l'api est prête", "fr", "L'api est prête."},
      {"und und dann", "de", "Und dann."},
      {"wir fahren und und dann nach Hause", "de", "Wir fahren und dann nach Hause."},
      {"die die Zeitung liest", "de", "Die die Zeitung liest."},
      {"vamos a a la playa", "es", "Vamos a a la playa."},
      {"el informe está listo", "es", "El informe está listo."},
      {"la la pizza", "it", "La la pizza."},
      {"le api volano nel giardino", "it", "Le api volano nel giardino."},
      {"o o relatório", "pt", "O o relatório."},
      {"a a casa", "pt", "A a casa."},
      {"um homem entrou no bar", "pt", "Um homem entrou no bar."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) {
    EXPECT_EQ(chain.run(r.said, r.language).pasted, r.pasted) << r.said << " (" << r.language << ")";
    EXPECT_EQ(chain.run(r.said, "auto").pasted, r.pasted) << r.said << " (auto)";
  }
}

// Where the detector is not sure, every word that one language's rule would remove or
// replace stays: a hesitation, a stutter a ranked language lacks, a term over a word of
// another language.
TEST(TextChain, AutoKeepsTheWordsItCannotJudge) {
  struct Row {
    const char* said;
    const char* language;
    const char* in_language;
    const char* in_auto;
  };
  const Row table[] = {
      {"the api", "en", "The API.", "The api."},
      {"euh je pense que oui", "fr", "Je pense que oui.", "Euh je pense que oui."},
      {"mit mit dir", "de", "Mit dir.", "Mit mit dir."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) {
    EXPECT_EQ(chain.run(r.said, r.language).pasted, r.in_language) << r.said;
    EXPECT_EQ(chain.run(r.said, "auto").pasted, r.in_auto) << r.said;
  }
}


// The text keeps its form. Questions get their "?" by the rules of their language, a mark
// the recogniser wrote stays, and a statement never becomes a question.
TEST(TextChain, QuestionsInTheirLanguage) {
  struct Row {
    const char* said;
    const char* language;
    const char* pasted;
  };
  const Row table[] = {
      // English: "do" and "have" as main verbs, and questions opened by "so" or "and".
      {"do you have a minute", "en", "Do you have a minute?"},
      {"did you have lunch", "en", "Did you have lunch?"},
      {"can you do it tomorrow", "en", "Can you do it tomorrow?"},
      {"do they do refunds", "en", "Do they do refunds?"},
      {"have you had lunch", "en", "Have you had lunch?"},
      {"so what do you think", "en", "So what do you think?"},
      {"and can you send it today", "en", "And can you send it today?"},
      {"Do you have a minute.", "en", "Do you have a minute."},
      {"So what do you think.", "en", "So what do you think."},
      {"so do I", "en", "So do I."},
      {"and so can we", "en", "And so can we."},
      {"so I do have a minute", "en", "So I do have a minute."},
      {"do the dishes and have fun", "en", "Do the dishes and have fun."},
      {"Will, I wouldn't do it", "en", "Will, I wouldn't do it."},
      // German: a verb first, asked of "du", "ihr" or "Sie", closed by its infinitive or
      // participle; a condition goes on with a clause of its own.
      {"Kannst du mir die Datei bis Montag schicken", "de", "Kannst du mir die Datei bis Montag schicken?"},
      {"Hast du die Datei gestern an Paul geschickt", "de", "Hast du die Datei gestern an Paul geschickt?"},
      {"Können Sie mir bitte morgen früh die Unterlagen zeigen", "de",
       "Können Sie mir bitte morgen früh die Unterlagen zeigen?"},
      {"Kannst du mir die Datei bis Montag schicken.", "de", "Kannst du mir die Datei bis Montag schicken."},
      {"Hast du Microsoft im Haus, bricht gleich Unheil aus", "de",
       "Hast du Microsoft im Haus, bricht gleich Unheil aus."},
      {"hast du Microsoft im Haus bricht gleich Unheil aus", "de", "Hast du Microsoft im Haus bricht gleich Unheil aus."},
      {"bist du nicht willig so brauch ich Gewalt", "de", "Bist du nicht willig so brauch ich Gewalt."},
      {"hast du was bist du was und kannst du was werden", "de", "Hast du was bist du was und kannst du was werden."},
      {"kann man machen", "de", "Kann man machen."},
      {"kannst du dein Haus nicht mehr erspähen wird's höchste Zeit zum Rasenmähen", "de",
       "Kannst du dein Haus nicht mehr erspähen wird's höchste Zeit zum Rasenmähen."},
      // A verb's prefix before the preposition that opens the next clause is no stutter.
      {"gibt eine Zeile an an der die Zeile steht", "de", "Gibt eine Zeile an an der die Zeile steht."},
      // Spanish: an interrogative with its accent at the start, before a verb.
      {"cuánto cuesta el billete", "es", "Cuánto cuesta el billete?"},
      {"cuántos años tienes", "es", "Cuántos años tienes?"},
      {"cuándo llega el tren de Madrid", "es", "Cuándo llega el tren de Madrid?"},
      {"dónde vives ahora", "es", "Dónde vives ahora?"},
      {"qué es la moda", "es", "Qué es la moda?"},
      {"cómo te llamas", "es", "Cómo te llamas?"},
      {"cómo puedo entrar", "es", "Cómo puedo entrar?"},
      {"cómo te pareces al agua alma del hombre", "es", "Cómo te pareces al agua alma del hombre."},
      {"qué loco eres", "es", "Qué loco eres."},
      {"qué te parece el plan", "es", "Qué te parece el plan?"},
      {"Cuánto cuesta el billete.", "es", "Cuánto cuesta el billete."},
      {"qué bonito día", "es", "Qué bonito día."},
      {"cuánto tiempo sin verte", "es", "Cuánto tiempo sin verte."},
      {"cómo no", "es", "Cómo no."},
      {"cuando llegues avísame", "es", "Cuando llegues avísame."},
      {"donde hay humo hay fuego", "es", "Donde hay humo hay fuego."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) EXPECT_EQ(chain.run(r.said, r.language).pasted, r.pasted) << r.said;
}

// A ".", "?", "!" or ":" that is a word of its own keeps the space before it; one that ends
// its word, or a sentence before a capital, closes up.
TEST(TextChain, MarksAsWordsKeepTheirSpaces) {
  struct Row {
    const char* said;
    const char* language;
    const char* pasted;
  };
  const Row table[] = {
      {"press ? for help", "en", "Press ? for help."},
      {"cd .", "en", "Cd ."},
      {"lines starting with ! are comments", "en", "Lines starting with ! are comments."},
      {"type : then the command", "en", "Type : then the command."},
      {"Sie \"vim .\" ausführen", "de", "Sie \"vim .\" ausführen."},
      {"(beispielsweise mcopy a: .)", "de", "(Beispielsweise mcopy a: .)"},
      {"mit ! beginnt ein Kommentar", "de", "Mit ! beginnt ein Kommentar."},
      {"Pulsando ? se muestra la ayuda", "es", "Pulsando ? se muestra la ayuda."},
      // Marks that end a word or a sentence still close up.
      {"Finally ! Here we are", "en", "Finally! Here we are."},
      {"it's done , ok", "en", "It's done, ok"},
      {"is it ?! no", "en", "Is it?! no."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) EXPECT_EQ(chain.run(r.said, r.language).pasted, r.pasted) << r.said;
}

// A command or a path keeps the case of its letters, and so does the file a command names;
// a dictation opening with one keeps its first letter small.
TEST(TextChain, CommandsKeepTheirCase) {
  struct Row {
    const char* said;
    AppContextCategory where;
    const char* before_caret;
    const char* pasted;
  };
  const Row table[] = {
      {":w typescript", document, "", ":w typescript."},
      {":w javascript", document, "", ":w javascript."},
      {":q", document, "", ":q."},
      {":q", document, "Done. ", ":q."},
      {":set number", notes_target, "", ":set number."},
      {"/usr/share/doc has it", document, "", "/usr/share/doc has it."},
      {"~/bin/deploy api", document, "", "~/bin/deploy API."},
      {"then type :wq and leave", document, "", "Then type :wq and leave."},
      // Words after an ordinary word keep what the stages do to them.
      {"write javascript", document, "", "Write JavaScript."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) EXPECT_EQ(chain.run(r.said, "en", r.where, r.before_caret).pasted, r.pasted) << r.said;
}

// A built-in term that joins spoken words joins them in English, or where the dictation is
// the term alone; inside prose of another language the words stay.
TEST(TextChain, CodeTermsOnlyWhereCodeIs) {
  struct Row {
    const char* said;
    const char* language;
    const char* pasted;
  };
  const Row table[] = {
      {"La configuración de set user ID en un archivo ejecutable es peligrosa", "es",
       "La configuración de set user ID en un archivo ejecutable es peligrosa."},
      {"Der Wert von user id steht in der Datei", "de", "Der Wert von user id steht in der Datei."},
      {"on utilise use state dans le composant", "fr", "On utilise use state dans le composant."},
      {"user id", "es", "userId."},
      {"use effect", "fr", "useEffect."},
      {"lo ejecutamos en node js", "es", "Lo ejecutamos en node js."},
      {"node js", "es", "Node.js."},
      {"run it on node js with the github cli", "en", "Run it on Node.js with the GitHub CLI."},
      // Terms of one word keep their rule in every language.
      {"el sdk de android", "es", "El SDK de android."},
  };
  test_support::DictationTextChain chain;
  for (const auto& r : table) EXPECT_EQ(chain.run(r.said, r.language).pasted, r.pasted) << r.said;
}

}  // namespace
}  // namespace quillora::text
