#pragma once

#include <string>
#include <string_view>

namespace quillora::platform {
class TextLanguageIdentifier;
}

namespace quillora::text {

// The filler-removal stage. It never deletes a word the user meant; when a rule cannot
// tell, every word stays. Never fails; a text of white space only is returned as given.
// URLs, e-mail addresses, paths and code identifiers are never touched
// (text/protected_tokens.h). `language` is the dictation's language ("fr", "en-US", …);
// every rule below works only in the languages it has words for (text/language_words.h).
//
// - A stutter of an article, conjunction or preposition keeps one copy ("the the report"
//   → "the report"), once, and never across a comma ("No, no, no" stays); "Bora Bora"
//   and pronouns, which meet across clauses ("to you you have"), stay. By an unsure
//   reading of an "auto" dictation, only a stutter of every candidate language.
// - Hesitations ("um", "uh", "erm"; "euh", "heu", "bah", "hein") go, in their own language
//   only; "um" right before a capitalised word may be a name ("Um Ji-won") and goes only
//   when set off. French discourse words that are also words or names ("ben", "nan",
//   "genre", "bon") go only when set off by a comma or a hesitation at the start of their
//   clause ("Ben, on y va" → "on y va"; "Ben arrive demain" stays); English ones
//   ("actually", "like") carry meaning in writing and always stay. A
//   capitalised filler after the first word of its sentence is a name and stays; a
//   hyphenated word is one word ("uh-huh").
// - A self-correction "X, I mean Y" ("je veux dire", "veux dire") replaces only the words
//   of X that Y corrects: the tail of X from Y's first word ("to Paul, I mean to Marie" →
//   "to Marie"), from X's last number when Y starts with one ("at 3 pm, I mean 4 pm" → "at
//   4 pm"), or X's last capitalised name when Y is one name ("call Paul, I mean Marie" →
//   "call Marie"). The marker needs a comma, semicolon or dash before it and words of its
//   own sentence before that; a correction takes back at most six words and is at most
//   two words longer than them. When nothing aligns every word stays ("we will ship on
//   time, I mean it").
// The capital of the text's first letter is kept, and a removed capitalised opener hands
// its capital to the next word.
std::string remove_fillers(std::string_view text, std::string_view language);

// The language the language-bound rules go by: the dictation's language, or, when it is
// "auto" (or not set), the one the identifier reads in the text when it is sure of it.
// When it is not, the reading of text/language_reading.h with the identifier's candidates:
// no rule of one language changes a word then, a stutter goes only where every candidate
// language agrees it is one, and no built-in term replaces a word of any language's list.
std::string filler_language(std::string_view text, std::string_view selected_language,
                            const platform::TextLanguageIdentifier& identifier);

// Whether a language code names French ("fr", "fr-CA", "fr_BE"; case ignored).
bool is_french_language(std::string_view language);

}  // namespace quillora::text
