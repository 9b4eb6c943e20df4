#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"

namespace quillora::text {

// The punctuation stage: tidies spaces, closes a finished sentence with "." or "?",
// capitalises the first letter and, for e-mail targets, sets a greeting line and a
// sign-off apart as paragraphs. Code targets are left alone; chat targets only get their
// spacing tidied. `samples` (16 kHz mono) decide whether the dictation ended on a pause
// of at least 420 ms; without them it always counts as one. Never fails.
//
// `language` is the dictation's language ("fr", "en-US"; empty when unknown). A "?" is
// added only when the last sentence is a question in its language (is_question), judged
// on `dictated` — the text before any word was removed — when given; a mark the
// recogniser wrote stays as it is. In French the space before "!", "?", ";" and ":" stays.
// A space before a mark goes only where the mark ends a word: one that starts a word
// (".env", "to .8", ":)") keeps it, and so does a ".", "?", "!" or ":" that is a word of
// its own ("cd .", "press ? for help"), unless a capital follows the ".", "?" or "!".
std::string fix_punctuation(std::string_view text, context::AppContextCategory category,
                            std::optional<std::span<const float>> samples = std::nullopt,
                            std::string_view language = {}, std::optional<std::string_view> dictated = std::nullopt);

// Whether the last sentence of the text is a question in the language: an interrogative
// at its start followed by a verb or an auxiliary ("when is the meeting", "où est la
// gare"), an auxiliary opening it before its subject ("can you", "is it", "do you have a
// minute", "so what do you think"), an inverted verb ("avez-vous"), a French question word
// before its subject ("pourquoi le serveur ne répond plus", "comment tu fais"), a German
// "warum" before any verb or a German verb first asked of "du", "ihr" or "Sie" ("Kannst du
// mir die Datei schicken"), a Spanish interrogative before a verb ("cuánto cuesta",
// "donde está la estación"), a short Spanish sentence opened by a "tú" verb ("tienes
// tiempo") or by "¿".
// Where that cannot be told the sentence is a statement: an order or a wish ("do it now",
// "may you live long", "would you mind…"), one of more than 12 words, one of reported
// speech ("what is this he asked", "… the captain called out"), an auxiliary that also
// opens conditions ("were there no women…"), an inversion that ends at its subject ("so
// do I"), a French sentence that asks by its tone alone ("tu viens ce soir"), a German
// condition ("Hast du was, bist du was"), a Spanish exclamation ("qué bonito día",
// "cuánto te quiero").
// English, French, German and Spanish have rules; an empty language tries each of them;
// any other language has none.
bool is_question(std::string_view text, std::string_view language);

// The words of the text split at white space, each reduced to its letters, numbers and
// apostrophes (' and ’) and lower-cased; pieces that become empty are skipped.
std::vector<std::string> cleaned_lowercase_words(std::string_view text);

}  // namespace quillora::text
